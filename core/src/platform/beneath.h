#pragma once
// Following a path inside one folder the way the system would, every link included, while
// making sure it never leaves that folder: for trees built from outside data (unpacked
// packages), whose links may point through other links.

#include "base/app_error.h"

#include <filesystem>
#include <string_view>

namespace qiro {

class BeneathFolder {
 public:
  // Opens the folder (itself not a link); io when it cannot be opened.
  static Result<BeneathFolder> open(const std::filesystem::path& folder);
  ~BeneathFolder();
  BeneathFolder(BeneathFolder&& other) noexcept;
  BeneathFolder& operator=(BeneathFolder&&) = delete;
  BeneathFolder(const BeneathFolder&) = delete;
  BeneathFolder& operator=(const BeneathFolder&) = delete;

  // Whether the "/"-separated path, read from the folder with every link on it followed (links
  // met inside links too), stays inside the folder. Walked one part at a time: a link is read
  // where it lies and its target walked in its place. A part that does not exist, or a
  // non-folder with more parts after it, counts as a plain folder, so a ".." after it cannot
  // climb further than the text says, whatever is put there later. False as well for an
  // absolute link target, an empty one, more than 40 links or 4096 parts on the way, and a
  // folder that cannot be looked into.
  bool stays_inside(std::string_view relative) const;

 private:
  explicit BeneathFolder(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace qiro
