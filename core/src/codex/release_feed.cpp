// Strict reading of codex.json and its reduction to a package and a mirror.

#include "base/text.h"
#include "codex/package_mirror.h"
#include "codex/release_manifest.h"
#include "site/links.h"

#include <boost/json/basic_parser_impl.hpp>

#include <initializer_list>
#include <set>
#include <utility>

namespace qiro {
namespace {

constexpr std::string_view kFormatError = "下载信息的格式不对，暂时用不了在线下载。";
constexpr char kSep = '\x1f';

// A SAX pass that lists every member named twice, with the path of its object ("codex" + sep +
// "mac-arm64"; array elements as "[i]"). Which duplicates matter depends on where they are.
struct DuplicateFinder {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  struct Frame {
    bool array = false;
    std::size_t next_index = 0;
    std::set<std::string> keys;
    std::string key;  // the member whose value comes next
    std::string path;
  };
  std::vector<Frame> frames;
  std::string key_part;
  std::set<std::pair<std::string, std::string>> duplicates;

  // The path segment of the value that starts now.
  std::string next_segment() {
    if (frames.empty()) return {};
    Frame& top = frames.back();
    std::string seg = top.array ? "[" + std::to_string(top.next_index++) + "]" : top.key;
    return top.path.empty() && frames.size() == 1 ? seg : top.path + kSep + seg;
  }
  bool scalar() {
    (void)next_segment();
    return true;
  }
  bool open(bool array) {
    Frame f;
    f.array = array;
    f.path = next_segment();
    frames.push_back(std::move(f));
    return true;
  }

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) { return open(false); }
  bool on_object_end(std::size_t, boost::system::error_code&) {
    frames.pop_back();
    return true;
  }
  bool on_array_begin(boost::system::error_code&) { return open(true); }
  bool on_array_end(std::size_t, boost::system::error_code&) {
    frames.pop_back();
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, boost::system::error_code&) {
    key_part.append(s.data(), s.size());
    return true;
  }
  bool on_key(json::string_view s, std::size_t, boost::system::error_code&) {
    key_part.append(s.data(), s.size());
    Frame& top = frames.back();
    if (!top.keys.insert(key_part).second) duplicates.emplace(top.path, key_part);
    top.key = std::move(key_part);
    key_part.clear();
    return true;
  }
  bool on_string_part(json::string_view, std::size_t, boost::system::error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, boost::system::error_code&) { return scalar(); }
  bool on_number_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, boost::system::error_code&) { return scalar(); }
  bool on_uint64(std::uint64_t, json::string_view, boost::system::error_code&) { return scalar(); }
  bool on_double(double, json::string_view, boost::system::error_code&) { return scalar(); }
  bool on_bool(bool, boost::system::error_code&) { return scalar(); }
  bool on_null(boost::system::error_code&) { return scalar(); }
  bool on_comment_part(json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(json::string_view, boost::system::error_code&) { return true; }
};

using Duplicates = std::set<std::pair<std::string, std::string>>;

Duplicates find_duplicates(std::string_view text) {
  json::parse_options po;
  po.max_depth = kJsonMaxDepth;
  json::basic_parser<DuplicateFinder> p(po);
  boost::system::error_code ec;
  p.write_some(false, text.data(), text.size(), ec);
  return std::move(p.handler().duplicates);
}

bool has_duplicate_of(const Duplicates& d, const std::string& path,
                      std::initializer_list<std::string_view> keys) {
  for (auto k : keys) {
    if (d.count({path, std::string(k)})) return true;
  }
  return false;
}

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
  std::string codex_path;
  std::string mirror_path;
};

std::optional<RawFeed> read_raw_feed(const json::value& doc, const Duplicates& dups) {
  if (has_duplicate_of(dups, "", {"schema", "codex", "mirror"})) return std::nullopt;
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
  feed.codex_path = array_form ? "[1]" : "codex";
  feed.mirror_path = array_form ? "[2]" : "mirror";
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

// A plain file name: no path parts, no control characters, no hidden file, .zip or .dmg.
bool valid_package_file(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t len = 0;
    std::uint32_t cp = code_point_at(name, i, len);
    i += len;
    ++chars;
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) return false;
    if (cp == '/' || cp == ':' || cp == '\\') return false;
  }
  if (chars > 120) return false;
  std::string lower = to_lower_ascii(name);
  if (lower.size() <= 3) return false;
  return lower.ends_with(".zip") || lower.ends_with(".dmg");
}

std::optional<ReleasePackage> reduce_package(const json::value& v, const std::string& path,
                                             const Duplicates& dups, std::string_view base) {
  if (has_duplicate_of(dups, path, {"version", "file", "size", "sha256", "urls"})) {
    return std::nullopt;
  }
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

std::optional<PackageMirror> reduce_mirror(const json::value& v, const std::string& path,
                                           const Duplicates& dups) {
  if (has_duplicate_of(dups, path, {"url", "code"})) return std::nullopt;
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
  const std::string text = to_valid_utf8(body);
  JsonParseOptions opts;
  opts.reject_duplicates = false;  // which duplicates matter is decided per place below
  auto doc = parse_json(text, opts);
  if (!doc) return app_error(code::kServer, kFormatError);
  const Duplicates dups = find_duplicates(text);
  auto feed = read_raw_feed(*doc, dups);
  if (!feed) return app_error(code::kServer, kFormatError);

  ReleaseManifest out;
  if (feed->schema != 1) return out;
  if (feed->codex) {
    if (const auto* pkg = find_member(*feed->codex, "mac-arm64")) {
      out.package = reduce_package(*pkg, feed->codex_path + kSep + "mac-arm64", dups, base);
    }
  }
  if (feed->mirror && !feed->mirror->is_null()) {
    out.mirror = reduce_mirror(*feed->mirror, feed->mirror_path, dups);
  }
  return out;
}

}  // namespace qiro
