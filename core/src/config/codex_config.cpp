/*
 * Reads Codex's config.toml in tolerant steps. decode_config_bytes turns the raw bytes into UTF-8
 * text with LF line ends and records what it had to change. summarize_codex_config parses that
 * text with toml++ and picks out the few string keys the launcher looks at. Parse failures are
 * caught and become an error summary rather than an exception. local_bridge_port and
 * configured_api_key read further details from a summary or a text, and mask_key shortens a key to
 * its last four shown characters.
 */
#include "config/codex_config.h"

#include "base/fs.h"
#include "base/helpers.h"
#include "base/text.h"

#include <toml++/toml.h>

#include <exception>
#include <vector>

namespace qiro {

namespace {

constexpr std::string_view kBadEncoding = "文件的编码不对（不是 UTF-8），Codex 读不了它。";

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::vector<std::uint16_t> units;
  units.reserve(bytes.size() / 2);
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {  // a last odd byte is dropped
    auto a = static_cast<unsigned char>(bytes[i]);
    auto b = static_cast<unsigned char>(bytes[i + 1]);
    // The byte order decides which byte is high: bytes 12 34 give 0x1234 big-endian and 0x3412
    // little-endian.
    units.push_back(static_cast<std::uint16_t>(big_endian ? (a << 8) | b : (b << 8) | a));
  }
  std::string out;
  push_utf16_lossy(out, units);
  return out;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Moving past the inserted text stops a replacement that contains the searched text from being
    // matched again.
    pos += to.size();
  }
  return s;
}

std::optional<toml::table> parse_table(std::string_view text) {
  // toml++ reports syntax errors by throwing, and here they become none.
  try {
    return toml::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> get_str(const toml::table& root, const TomlPath& path) {
  const toml::table* cur = &root;
  // Every path element but the last must name a table. A missing key or a non-table along the way
  // gives none, and so does an empty path.
  for (std::size_t k = 0; k + 1 < path.size(); ++k) {
    const toml::node* n = cur->get(path[k]);
    cur = n ? n->as_table() : nullptr;
    if (!cur) return std::nullopt;
  }
  const toml::node* leaf = path.empty() ? nullptr : cur->get(path.back());
  if (!leaf || !leaf->is_string()) return std::nullopt;
  return leaf->as_string()->get();
}

// An error summary counts as existing, both for a read error and for a file that did not parse.
CodexConfigSummary errored(std::string message) {
  CodexConfigSummary s;
  s.error = std::move(message);
  s.exists = true;
  return s;
}

}  // namespace

ConfigText decode_config_bytes(std::string bytes) {
  ConfigText out;
  std::string_view b(bytes);
  std::string text;
  // A UTF-8 BOM is stripped but remembered in bom. A UTF-16 BOM in either byte order forces
  // decoding and sets rebuild, because the text no longer matches the bytes.
  if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") {
    out.bom = true;
    text = std::string(b.substr(3));
  } else if (b.size() >= 2 && b.substr(0, 2) == "\xFE\xFF") {
    text = decode_utf16(b.substr(2), true);
    out.rebuild = true;
  } else if (b.size() >= 2 && b.substr(0, 2) == "\xFF\xFE") {
    text = decode_utf16(b.substr(2), false);
    out.rebuild = true;
  } else {
    text = bytes;
  }
  // Invalid UTF-8 is replaced in a converted copy, which also sets rebuild.
  if (!is_valid_utf8(text)) {
    text = to_valid_utf8(text);
    out.rebuild = true;
  }
  // Line ends are normalised after decoding, so CR LF inside a UTF-16 file is caught as well.
  if (text.find("\r\n") != std::string::npos) {
    text = replace_all(std::move(text), "\r\n", "\n");
    out.crlf = true;
  }
  out.text = std::move(text);
  // previous keeps the exact original bytes, BOM included.
  out.previous = std::move(bytes);
  return out;
}

Result<ConfigText> read_config_text(const std::filesystem::path& path) {
  QIRO_ASSIGN(auto bytes, read_file_if_exists(path));
  if (!bytes) return ConfigText{};
  return decode_config_bytes(std::move(*bytes));
}

CodexConfigSummary summarize_codex_config(std::string_view text) {
  auto table = parse_table(text);
  if (!table) return errored(toml_syntax_error(text).value_or("TOML parse error"));
  CodexConfigSummary s;
  s.exists = true;
  s.model_provider = get_str(*table, {"model_provider"});
  auto base_url = get_str(*table, {"model_providers", std::string(kProviderId), "base_url"});
  auto token =
      get_str(*table, {"model_providers", std::string(kProviderId), "experimental_bearer_token"});
  s.model = get_str(*table, {"model"});
  // The config is ours only when model_provider names our provider and our provider table has both
  // a base_url and a bearer token. Only then are base_url and the masked key kept.
  s.ours = s.model_provider == kProviderId && base_url && token;
  if (s.ours) {
    s.base_url = std::move(base_url);
    s.key_hint = mask_key(*token);
  }
  if (auto effort = get_str(*table, {"model_reasoning_effort"})) {
    if (auto e = effort_from_str(*effort); e.ok()) s.effort = e.value();
  }
  if (auto locale = get_str(*table, {"desktop", "localeOverride"})) {
    std::string lower = to_lower_ascii(*locale);
    // Any locale starting with zh in any case counts as Chinese, for example zh-TW or ZH_cn.
    s.chinese = lower.size() >= 2 && lower.compare(0, 2, "zh") == 0;
  }
  return s;
}

CodexConfigSummary read_codex_config_summary(const std::filesystem::path& codex_home) {
  auto read = read_config_text(codex_home / kConfigFileName);
  if (!read.ok()) return errored(read.error().message);
  // No previous bytes means the file was missing, which gives the default summary with exists
  // false.
  if (!read->previous) return CodexConfigSummary{};
  // Text that had to be converted is reported as an encoding error rather than summarised.
  if (read->rebuild) return errored(std::string(kBadEncoding));
  return summarize_codex_config(read->text);
}

std::optional<std::uint16_t> local_bridge_port(std::string_view origin,
                                               const CodexConfigSummary& summary) {
  if (!summary.ours || !summary.base_url) return std::nullopt;
  // A base_url that is the site origin plus /v1 points at the site itself, not at a bridge.
  if (*summary.base_url == std::string(origin) + "/v1") return std::nullopt;
  std::string_view url = trim_unicode(*summary.base_url);
  std::string_view rest;
  bool loopback = false;
  for (std::string_view prefix : {"http://127.0.0.1:", "http://localhost:"}) {
    if (url.substr(0, prefix.size()) == prefix) {
      rest = url.substr(prefix.size());
      loopback = true;
    }
  }
  if (!loopback) return std::nullopt;
  rest = rest.substr(0, rest.find('/'));
  if (!rest.empty() && rest[0] == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint32_t port = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(port);
}

std::optional<std::string> configured_api_key(std::string_view text) {
  auto table = parse_table(text);
  // The key is answered only when the file selects our provider.
  if (!table || get_str(*table, {"model_provider"}) != kProviderId) return std::nullopt;
  return get_str(*table,
                 {"model_providers", std::string(kProviderId), "experimental_bearer_token"});
}

Result<TomlDocument> parse_codex_config(std::string_view text) {
  auto doc = TomlDocument::parse(text);
  if (doc.ok()) return doc;
  return app_error_owned(code::kConfigInvalid,
                         "现有的 config.toml 格式有误。点“一键配置”会先备份它，再重建一份。\n" +
                             std::string(trim_unicode(doc.error().message)));
}

std::optional<std::string> toml_get_str(std::string_view text, const TomlPath& path) {
  auto table = parse_table(text);
  if (!table) return std::nullopt;
  return get_str(*table, path);
}

std::string mask_key(std::string_view raw) {
  // Counted on the key as it is shown, so that no formatting character is kept or turns the mask.
  const std::string key = shown_text(raw);
  // The start of the fourth character from the end (UTF-8 continuation bytes skipped).
  std::size_t start = key.size();
  int chars = 0;
  while (start > 0 && chars < 4) {
    --start;
    if ((static_cast<unsigned char>(key[start]) & 0xC0) != 0x80) ++chars;
  }
  // The prefix is added even to a key with fewer than four characters, and then the whole key
  // shows: ab gives sk-…ab.
  return "sk-\u2026" + key.substr(start);
}

}  // namespace qiro
