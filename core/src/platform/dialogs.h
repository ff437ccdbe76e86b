#pragma once
// The desktop's file-open panel, as the core reaches it. The shell hands in its native panel;
// tests hand in a scripted one, and sandbox runs may answer a fixed location instead.

#include "base/app_error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

struct FileFilterSpec {
  std::string name;
  std::vector<std::string> extensions;  // "zip", "dmg" ... without the dot
  bool operator==(const FileFilterSpec&) const = default;
};

struct FileDialogRequest {
  std::string title;
  std::optional<std::filesystem::path> start_dir;
  std::vector<FileFilterSpec> filters;
  // Folders are picked instead of files (an application bundle is a folder).
  bool folders = false;
  // Extensions ("app", without the dot) of folders that a file panel picks as if they were files:
  // opening such a folder, or choosing something inside it, chooses the folder itself.
  std::vector<std::string> bundles;
  bool operator==(const FileDialogRequest&) const = default;
};

// The bundle a location chosen in a file panel stands for: the outermost folder on its path (the
// location itself included) whose extension is one of `bundles`, compared without regard to ASCII
// case. Nothing when no part of the path is such a folder. Names only; the disk is not read.
std::optional<std::filesystem::path> enclosing_bundle(const std::filesystem::path& location,
                                                      const std::vector<std::string>& bundles);

class DialogService {
 public:
  virtual ~DialogService() = default;
  // Shows the panel and waits for the user. Nothing when cancelled; otherwise the chosen
  // location as the panel gives it: a local path, or some other location text (an address).
  virtual Result<std::optional<std::string>> choose_file(const FileDialogRequest& request) = 0;
};

// Without a desktop: every request is refused.
class NoDialogService : public DialogService {
 public:
  Result<std::optional<std::string>> choose_file(const FileDialogRequest& request) override;
};

// Answers every request with the same location, or as cancelled when it is empty. Sandbox runs
// use it so that the window can be driven without a real panel.
class PresetDialogService : public DialogService {
 public:
  explicit PresetDialogService(std::string location) : location_(std::move(location)) {}
  Result<std::optional<std::string>> choose_file(const FileDialogRequest& request) override;

 private:
  std::string location_;
};

// The local file-system path of a chosen location: an absolute path, or a file: address of
// this machine. Anything else is not a path.
std::optional<std::filesystem::path> local_path_of(const std::string& location);

}  // namespace qiro
