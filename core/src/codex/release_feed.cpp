// Strict reading of codex.json and its reduction to a package and a mirror.

#include "base/text.h"
#include "codex/package_mirror.h"
#include "codex/release_manifest.h"
#include "site/links.h"

#include <initializer_list>
#include <utility>

namespace qiro {
namespace {

constexpr std::string_view kFormatError = "下载信息的格式不对，暂时用不了在线下载。";

// A record given as an object (members by name, others ignored) or as an array of at most
// `fields.size()` values in order. Answers the member values (nullptr when absent), or nothing
// for another shape.
std::optional<std::vector<const json::value*>> record_members(
    const json::value& v, std::initializer_list<std::string_view> fields, std::size_t min_array) {
  std::vector<const json::value*> out(fields.size(), nullptr);
  if (const auto* o = v.if_object()) {
    std::size_t i = 0;
    for (auto f : fields) out[i++] = find_member(*o, f);
    return out;
  }
  if (const auto* a = v.if_array()) {
    if (a->size() < min_array || a->size() > fields.size()) return std::nullopt;
    for (std::size_t i = 0; i < a->size(); ++i) out[i] = &(*a)[i];
    return out;
  }
  return std::nullopt;
}

struct RawFeed {
  std::uint32_t schema = 0;
  const json::object* codex = nullptr;
  const json::value* mirror = nullptr;  // absent or null: none
  JsonPlace codex_place;
  JsonPlace mirror_place;
};

std::optional<RawFeed> read_raw_feed(const json::value& doc, const JsonPlace& root) {
  if (root.repeats_any({"schema", "codex", "mirror"})) return std::nullopt;
  auto m = record_members(doc, {"schema", "codex", "mirror"}, 0);
  if (!m) return std::nullopt;
  RawFeed feed;
  if (const auto* s = (*m)[0]) {
    auto n = get_u64(*s);
    if (!n || *n > 0xFFFF'FFFFULL) return std::nullopt;
    feed.schema = static_cast<std::uint32_t>(*n);
  }
  if (const auto* c = (*m)[1]) {
    feed.codex = c->if_object();
    if (!feed.codex) return std::nullopt;
  }
  feed.mirror = (*m)[2];
  const bool array_form = doc.is_array();
  feed.codex_place = array_form ? root.element(1) : root.member("codex");
  feed.mirror_place = array_form ? root.element(2) : root.member("mirror");
  return feed;
}

bool valid_version(std::string_view v) {
  if (v.empty() || v.size() > 40) return false;
  for (char c : v) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool valid_sha256(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// A plain file name: no path parts, no control characters, no hidden file, .zip or .dmg. At most
// 120 characters, and short enough in bytes that the file system takes it with the partial
// file's suffix: 120 Chinese characters take 360 bytes. The name is shown and becomes a file's,
// so a bidirectional formatting character, which would make it read otherwise, spoils it too.
bool valid_package_file(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.size() > kMaxPackageFileBytes) return false;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len = 0;
    std::uint32_t cp = code_point_at(name, i, len);
    i += len;
    ++chars;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || is_bidi_control(cp)) return false;
    if (cp == '/' || cp == ':' || cp == '\\') return false;
  }
  if (chars > 120) return false;
  std::string lower = to_lower_ascii(name);
  if (lower.size() <= 3) return false;
  return lower.ends_with(".zip") || lower.ends_with(".dmg");
}

std::optional<ReleasePackage> reduce_package(const json::value& v, const JsonPlace& place,
                                             std::string_view base) {
  if (place.repeats_any({"version", "file", "size", "sha256", "urls"})) return std::nullopt;
  auto m = record_members(v, {"version", "file", "size", "sha256", "urls"}, 5);
  if (!m) return std::nullopt;
  for (const auto* member : *m) {
    if (!member) return std::nullopt;
  }
  auto version = get_string(*(*m)[0]);
  auto file = get_string(*(*m)[1]);
  auto size = get_u64(*(*m)[2]);
  auto sha = get_string(*(*m)[3]);
  const auto* url_array = (*m)[4]->if_array();
  if (!version || !file || !size || !sha || !url_array) return std::nullopt;
  std::vector<std::string> urls;
  for (const auto& u : *url_array) {
    auto s = get_string(u);
    if (!s) return std::nullopt;
    urls.push_back(std::move(*s));
  }
  if (!valid_version(*version) || !valid_sha256(*sha)) return std::nullopt;
  if (*size < 1 || *size > kMaxPackageSize) return std::nullopt;
  if (!valid_package_file(*file)) return std::nullopt;
  auto resolved = resolve_package_urls(urls, base);
  if (resolved.empty()) return std::nullopt;
  return ReleasePackage{std::move(*version), std::move(*file), to_lower_ascii(*sha),
                        std::move(resolved), *size};
}

std::optional<PackageMirror> reduce_mirror(const json::value& v, const JsonPlace& place) {
  if (place.repeats_any({"url", "code"})) return std::nullopt;
  auto m = record_members(v, {"url", "code"}, 1);
  if (!m || !(*m)[0]) return std::nullopt;
  auto url = get_string(*(*m)[0]);
  if (!url) return std::nullopt;
  std::string code;
  if (const auto* c = (*m)[1]) {
    auto s = get_string(*c);
    if (!s) return std::nullopt;
    code = std::move(*s);
  }
  return parse_package_mirror(*url, code);
}

}  // namespace

std::vector<std::string> resolve_package_urls(const std::vector<std::string>& urls,
                                              std::string_view base) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < urls.size() && i < kMaxPackageUrls; ++i) {
    if (auto r = resolve_link(base, urls[i])) out.push_back(std::move(*r));
  }
  return out;
}

Result<ReleaseManifest> read_release_manifest(std::string_view body, std::string_view base) {
  // Which repeated members matter is decided per record below.
  auto doc = parse_json_document(to_valid_utf8(body));
  if (!doc) return app_error(code::kServer, kFormatError);
  auto feed = read_raw_feed(doc->value, doc->root);
  if (!feed) return app_error(code::kServer, kFormatError);

  ReleaseManifest out;
  if (feed->schema != 1) return out;
  if (feed->codex) {
    if (const auto* pkg = find_member(*feed->codex, "mac-arm64")) {
      out.package = reduce_package(*pkg, feed->codex_place.member("mac-arm64"), base);
    }
  }
  if (feed->mirror && !feed->mirror->is_null()) {
    out.mirror = reduce_mirror(*feed->mirror, feed->mirror_place);
  }
  return out;
}

}  // namespace qiro
