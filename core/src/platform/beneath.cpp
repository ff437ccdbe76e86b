#include "platform/beneath.h"

#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <string>
#include <vector>

namespace qiro {
namespace {

constexpr int kMaxLinks = 40;  // as the system's own limit
constexpr int kMaxParts = 4096;

#ifdef O_PATH
// Enough to walk through a folder and look into it, without read permission on it.
constexpr int kDirOpen = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int kDirOpen = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// The folders walked into so far, each held open; closed when the walk ends.
class FolderStack {
 public:
  explicit FolderStack(int root) : fds_{root} {}
  ~FolderStack() {
    for (std::size_t i = 1; i < fds_.size(); ++i) ::close(fds_[i]);
  }
  FolderStack(const FolderStack&) = delete;
  FolderStack& operator=(const FolderStack&) = delete;
  int top() const { return fds_.back(); }
  bool at_root() const { return fds_.size() == 1; }
  void push(int fd) { fds_.push_back(fd); }
  void pop() {
    ::close(fds_.back());
    fds_.pop_back();
  }

 private:
  std::vector<int> fds_;  // the first is the folder's own, not closed here
};

// Puts the parts of `path` in front of `pending`, in order.
void push_front_parts(std::deque<std::string>& pending, std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  pending.insert(pending.begin(), parts.begin(), parts.end());
}

}  // namespace

Result<BeneathFolder> BeneathFolder::open(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), kDirOpen);
  if (fd < 0) return io_error_errno(errno);
  return BeneathFolder(fd);
}

BeneathFolder::~BeneathFolder() {
  if (fd_ >= 0) ::close(fd_);
}

BeneathFolder::BeneathFolder(BeneathFolder&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

bool BeneathFolder::stays_inside(std::string_view relative) const {
  if (fd_ < 0 || relative.starts_with('/')) return false;
  FolderStack folders(fd_);
  // Parts below the last real folder that do not exist as folders: only text from there on.
  std::size_t virtual_depth = 0;
  std::deque<std::string> pending;
  push_front_parts(pending, relative);
  int links = 0;
  int parts = 0;
  while (!pending.empty()) {
    if (++parts > kMaxParts) return false;
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (virtual_depth > 0) {
        --virtual_depth;
      } else if (folders.at_root()) {
        return false;
      } else {
        folders.pop();
      }
      continue;
    }
    if (virtual_depth > 0) {
      ++virtual_depth;
      continue;
    }
    struct stat st {};
    if (::fstatat(folders.top(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return false;
      ++virtual_depth;
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return false;
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 1, '\0');
      ssize_t n = ::readlinkat(folders.top(), part.c_str(), target.data(), target.size());
      // A link that changed size since it was looked at is not trusted.
      if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return false;
      target.resize(static_cast<std::size_t>(n));
      if (target.front() == '/') return false;
      // The link's target is walked from the folder holding the link.
      push_front_parts(pending, target);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      int fd = ::openat(folders.top(), part.c_str(), kDirOpen);
      // Changed into something else meanwhile: not trusted.
      if (fd < 0) return false;
      folders.push(fd);
      continue;
    }
    ++virtual_depth;
  }
  return true;
}

}  // namespace qiro
