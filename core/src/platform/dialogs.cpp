#include "platform/dialogs.h"

#include <boost/url/parse.hpp>

namespace qiro {

Result<std::optional<std::string>> NoDialogService::choose_file(const FileDialogRequest&) {
  return app_error(code::kUnsupported, "这里无法打开选择文件的窗口。");
}

Result<std::optional<std::string>> PresetDialogService::choose_file(const FileDialogRequest&) {
  if (location_.empty()) return std::optional<std::string>();
  return std::optional<std::string>(location_);
}

std::optional<std::filesystem::path> local_path_of(const std::string& location) {
  if (location.empty() || location.find('\0') != std::string::npos) return std::nullopt;
  if (location.front() == '/') return std::filesystem::path(location);
  auto url = boost::urls::parse_uri(location);
  if (!url || url->scheme_id() != boost::urls::scheme::file) return std::nullopt;
  const std::string host = url->host();
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string path = url->path();  // decoded
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  return std::filesystem::path(path);
}

}  // namespace qiro
