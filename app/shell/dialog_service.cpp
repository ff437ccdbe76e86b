#include "shell/dialog_service.h"

#include "shell/dialogs.h"
#include "shell/shell.h"

#include <cctype>

namespace qiro::app {

namespace {

FilePickRequest gtk_request(const FileDialogRequest& request) {
  FilePickRequest r;
  r.title = request.title;
  std::error_code ec;
  if (request.start_dir && std::filesystem::is_directory(*request.start_dir, ec)) {
    r.start_dir = request.start_dir;
  }
  r.folders = request.folders;
  r.bundles = request.bundles;
  // GTK applies filters to the folders themselves when folders are picked, which would hide every
  // folder on the way to the bundle; the check after the panel refuses a wrong choice anyway.
  if (r.folders) return r;
  for (const auto& f : request.filters) {
    FileFilter filter;
    filter.name = f.name;
    for (const auto& ext : f.extensions) {
      // GTK's patterns match case-sensitively; the extension checks after the panel do not.
      std::string pattern = "*.";
      for (char c : ext) {
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        pattern += lower == upper ? std::string(1, c) : std::string{'[', lower, upper, ']'};
      }
      filter.patterns.push_back(std::move(pattern));
    }
    r.filters.push_back(std::move(filter));
  }
  return r;
}

}  // namespace

Result<std::optional<std::string>> GtkDialogService::choose_file(const FileDialogRequest& request) {
  auto chosen = shell_.pick_file(gtk_request(request));
  if (!chosen) return std::optional<std::string>();
  return std::optional<std::string>(chosen->string());
}

}  // namespace qiro::app
