/*
 * Provides the file-panel services used without a real desktop panel, and helpers that interpret
 * what a panel returns. NoDialogService always fails, while PresetDialogService replays one fixed
 * location. local_path_of turns a returned location into a local path when it is absolute or a
 * file: address of this machine. enclosing_bundle maps a path picked inside a bundle folder to the
 * bundle itself, working on names only.
 */
#include "platform/dialogs.h"

#include "base/text.h"

#include <boost/url/parse.hpp>

#include <string_view>

namespace qiro {

Result<std::optional<std::string>> NoDialogService::choose_file(const FileDialogRequest&) {
  return app_error(code::kUnsupported, "这里无法打开选择文件的窗口。");
}

Result<std::optional<std::string>> PresetDialogService::choose_file(const FileDialogRequest&) {
  // An empty preset means "cancelled": a success holding no location, not an error.
  if (location_.empty()) return std::optional<std::string>();
  return std::optional<std::string>(location_);
}

namespace {

// A name that is only a dot and the extension (".app") has no extension: a hidden entry.
bool is_bundle_name(const std::filesystem::path& name, const std::vector<std::string>& bundles) {
  const std::string ext = name.extension().string();
  // A bare "." extension, as in "name.", has size 1 and so never matches.
  if (ext.size() < 2) return false;
  const std::string bare = to_lower_ascii(std::string_view(ext).substr(1));
  for (const auto& b : bundles) {
    if (to_lower_ascii(b) == bare) return true;
  }
  return false;
}

}  // namespace

std::optional<std::filesystem::path> enclosing_bundle(const std::filesystem::path& location,
                                                      const std::vector<std::string>& bundles) {
  if (bundles.empty()) return std::nullopt;
  std::filesystem::path walked;
  // The path is normalized first so that "." and ".." do not hide or invent a bundle. The walk
  // starts at the root, so "/A/X.app/Y.app/c" returns "/A/X.app", the outermost match.
  for (const auto& part : location.lexically_normal()) {
    walked /= part;
    if (is_bundle_name(part, bundles)) return walked;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> local_path_of(const std::string& location) {
  // A NUL byte cannot be passed to the file system, so such text is no path.
  if (location.empty() || location.find('\0') != std::string::npos) return std::nullopt;
  if (location.front() == '/') return std::filesystem::path(location);
  auto url = boost::urls::parse_uri(location);
  if (!url || url->scheme_id() != boost::urls::scheme::file) return std::nullopt;
  const std::string host = url->host();
  if (!host.empty() && host != "localhost") return std::nullopt;
  // Percent-escapes are decoded here, so "%00" becomes a NUL and is caught by the check below.
  std::string path = url->path();  // decoded
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return std::filesystem::path(path);
}

}  // namespace qiro
