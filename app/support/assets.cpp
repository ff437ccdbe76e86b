/*
 * Looks up and expands the front end's embedded files. find_asset binary-searches a table that
 * must be sorted by key. decompress_asset turns an entry's Brotli bytes back into plain text and
 * checks the result against the recorded size. content_type_for picks a MIME type from the file
 * extension.
 */
#include "support/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace qiro::app {

const EmbeddedAsset* find_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  auto table = embedded_assets();
  auto it = std::lower_bound(table.begin(), table.end(), path,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  // Entries without data count as absent, as do keys that only sort next to the path.
  if (it == table.end() || it->key != path || it->data == nullptr) return nullptr;
  return &*it;
}

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  // One spare byte tells "exactly the recorded size" from "more than that".
  std::string out(asset.plain_size + 1, '\0');
  std::size_t size = out.size();
  auto rc = BrotliDecoderDecompress(asset.size, asset.data, &size,
                                    reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size) {
    return app_error_owned(code::kIo,
                           "界面文件 " + std::string(asset.key) + " 已损坏，请重新安装 Qiro。");
  }
  out.resize(size);
  return out;
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // Only the last path segment is searched for a dot, so a path like /a.b/file has no extension;
  // matching is case-sensitive, and anything unmatched gets octet-stream.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    auto ext = name.substr(dot);
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

}  // namespace qiro::app
