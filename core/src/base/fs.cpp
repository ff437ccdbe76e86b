/*
 * Implements atomic file replacement and the path checks around it. write_atomic resolves a
 * symlinked target, makes its folder, writes a 0600 temporary file beside it with write_temp,
 * moves it into place with rename_over and then flushes the folder; on any failure the temporary
 * file is removed. guard_within and the *_within wrappers judge a target with path_is_within,
 * which follows the inner path's links (follow_links, then resolve_as_far_as_exists) and compares
 * it with the root component by component. Reads go through read_file_if_exists, and system errors
 * become AppError through io_error.
 */
#include "base/fs.h"

#include "base/text.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

namespace qiro {
namespace {

// Closes a file descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int close() {
    int r = 0;
    if (fd_ >= 0) r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

// Retries while a signal interrupts the call; returns 0, or -1 with errno set. Where F_FULLFSYNC
// is defined it is used instead of fsync, asking the drive to flush its own cache too.
int flush_to_disk(int fd) {
  int r;
  do {
#ifdef F_FULLFSYNC
    r = ::fcntl(fd, F_FULLFSYNC);
#else
    r = ::fsync(fd);
#endif
  } while (r != 0 && errno == EINTR);
  return r;
}

// Makes the rename itself durable. Errors are ignored: the data is already on disk.
void flush_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  Fd guard(fd);
  (void)flush_to_disk(fd);
}

// Only a link at the end is resolved; when canonical fails (a dangling link, for one) the path is
// kept as given, so the rename then replaces the link itself.
fs::path real_target(const fs::path& target) {
  std::error_code ec;
  auto st = fs::symlink_status(target, ec);
  if (ec || !fs::is_symlink(st)) return target;
  auto resolved = fs::canonical(target, ec);
  return ec ? target : resolved;
}

Status write_temp(const fs::path& tmp, std::string_view content) {
  // O_EXCL and O_NOFOLLOW make the open fail if anything, a link included, already has this name,
  // so the content is never written through an existing entry.
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return io_error_errno(errno);
  Fd file(fd);
  // The umask can only take bits away; make sure the secret-bearing file is exactly 0600.
  if (::fchmod(fd, 0600) != 0) return io_error_errno(errno);
  const char* p = content.data();
  std::size_t left = content.size();
  // write may take fewer bytes than asked: the loop advances by what was written and retries an
  // interrupted call.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error_errno(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (flush_to_disk(fd) != 0) return io_error_errno(errno);
  // The close result is checked, as a write error can first be reported there.
  if (file.close() != 0) return io_error_errno(errno);
  return {};
}

// A read-only target refuses the rename on some systems: lift its write bits once, retry, and
// leave whatever ends up at the path read-only again.
Status rename_over(const fs::path& tmp, const fs::path& target) {
  // Only one failure gets a second try: permission_denied on a target with no write bit at all;
  // any other error, or a writable target, returns the first rename's error.
  std::error_code ec;
  fs::rename(tmp, target, ec);
  if (!ec) return {};
  std::error_code st_ec;
  auto st = fs::status(target, st_ec);
  if (st_ec) return io_error(ec);
  auto perms = st.permissions();
  bool writable =
      (perms & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) !=
      fs::perms::none;
  if (ec != std::errc::permission_denied || writable) return io_error(ec);
  // Example: a 0444 target is set to 0666 for the retry; the renamed-in file is 0600, so
  // afterwards it becomes 0400. If the retry fails, the old target gets its write bits taken away
  // again.
  auto write_bits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  set_mode(target, perms | write_bits);
  std::error_code ec2;
  fs::rename(tmp, target, ec2);
  std::error_code now_ec;
  auto now = fs::status(target, now_ec);
  if (!now_ec) set_mode(target, now.permissions() & ~write_bits);
  if (ec2) return io_error(ec2);
  return {};
}

}  // namespace

Status write_atomic(const fs::path& target, std::string_view content) {
  fs::path real = real_target(target);
  fs::path parent = real.parent_path();
  // An empty path, a path with no folder and a filesystem root are refused before anything is
  // created.
  if (real.empty() || parent.empty() || real == real.root_path()) {
    return app_error(code::kIo, "路径无效。");
  }
  QIRO_TRY(ensure_private_dir(parent));
  std::string name = real.has_filename() ? to_valid_utf8(real.filename().string()) : "file";
  // random_hex(6) gives the 12 hex digits; the leading dot hides the temporary file from ordinary
  // listings.
  fs::path tmp = parent / ("." + name + "." + random_hex(6) + ".tmp");
  Status st = write_temp(tmp, content);
  if (st.ok()) st = rename_over(tmp, real);
  if (!st.ok()) {
    std::error_code ignore;
    fs::remove(tmp, ignore);
    return st;
  }
  // Runs only after a successful rename; its own errors are ignored.
  flush_dir(parent);
  return {};
}

Status guard_within(const fs::path& root, const fs::path& target) {
  if (root.empty() || path_is_within(root, target)) return {};
  return app_error(code::kSandboxGuard, "沙盒模式下不允许写入沙盒目录以外的文件。");
}

Status write_atomic_within(const fs::path& root, const fs::path& target, std::string_view content) {
  QIRO_TRY(guard_within(root, target));
  return write_atomic(target, content);
}

Status remove_within(const fs::path& root, const fs::path& target) {
  // The file's folder is guarded, not the file, as a link at the end is removed itself.
  QIRO_TRY(guard_within(root, target.parent_path()));
  std::error_code ec;
  fs::remove(target, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return io_error(ec);
  return {};
}

// A path whose status can be read is left as it is, mode untouched; otherwise only the last folder
// gets 0700, and parents made on the way keep the default mode.
Status ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  (void)fs::status(dir, ec);
  if (!ec) return {};
  fs::create_directories(dir, ec);
  if (ec) return io_error(ec);
  set_mode(dir, fs::perms::owner_all);
  return {};
}

std::string random_hex(std::size_t n) {
  std::string bytes(n, '\0');
  // RAND_bytes answers 1 on success; on anything else each byte is refilled from the low 8 bits of
  // std::random_device.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1) {
    // The system generator failing is not expected; fall back to the OS device directly.
    std::random_device rd;
    for (auto& b : bytes) b = static_cast<char>(rd() & 0xFF);
  }
  return hex_lower(reinterpret_cast<const unsigned char*>(bytes.data()), n);
}

AppError io_error(const std::error_code& ec) {
  return app_error_owned(code::kIo, "读写文件失败：" + ec.message() + " (os error " +
                                        std::to_string(ec.value()) + ")");
}

AppError io_error_errno(int err) {
  return io_error(std::error_code(err, std::generic_category()));
}

// Failures are ignored; callers go on without knowing whether the mode changed.
void set_mode(const fs::path& p, fs::perms mode) {
  std::error_code ec;
  fs::permissions(p, mode, fs::perm_options::replace, ec);
}

std::string path_display_string(const fs::path& p) {
  return to_valid_utf8(p.string());
}

FolderListing list_folder(const fs::path& dir) {
  FolderListing out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // The first error ends the loop, leaving the entries read so far.
  for (auto end = fs::directory_iterator(); !ec && it != end; it.increment(ec)) {
    out.entries.push_back(*it);
  }
  out.complete = !ec;
  return out;
}

// A bare name such as "a.txt" has an empty parent, so the name itself comes back.
fs::path parent_or_self(const fs::path& p) {
  auto parent = p.parent_path();
  return parent.empty() ? p : parent;
}

Result<std::optional<std::string>> read_file_if_exists(const fs::path& p) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return io_error_errno(errno);
  }
  Fd file(fd);
  std::string out;
  // Reads in 64 KiB pieces until read returns 0, retrying interrupted calls.
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error_errno(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::optional<std::string>(std::move(out));
}

Result<std::string> read_file(const fs::path& p) {
  auto r = read_file_if_exists(p);
  if (!r.ok()) return std::move(r).error();
  // A missing file becomes the same io error an open would give for ENOENT.
  if (!r.value()) return io_error_errno(ENOENT);
  return std::move(*r.value());
}

namespace {

// Canonical form of the longest existing prefix, with the rest appended lexically.
fs::path resolve_as_far_as_exists(const fs::path& p) {
  // Example: for "/a/b/c" where only "/a" exists, the loop leaves existing "/a" and rest "b/c",
  // giving canonical("/a")/"b/c". An exists error counts as missing, and the walk stops at the
  // root.
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  abs = abs.lexically_normal();
  fs::path existing = abs;
  fs::path rest;
  while (!existing.empty() && !fs::exists(existing, ec)) {
    rest = existing.filename() / rest;
    auto parent = existing.parent_path();
    if (parent == existing) break;
    existing = parent;
  }
  fs::path canon = fs::canonical(existing, ec);
  if (ec) canon = existing;
  return (canon / rest).lexically_normal();
}

}  // namespace

// Follows a chain of links at the end of the path even when the last one dangles, so a link to
// a file that does not exist yet is judged by where the write would really land.
fs::path follow_links(fs::path p) {
  // At most 40 hops, so a loop of links ends; a relative link target is taken from the link's own
  // folder.
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    auto st = fs::symlink_status(p, ec);
    if (ec || !fs::is_symlink(st)) break;
    fs::path to = fs::read_symlink(p, ec);
    if (ec) break;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return p;
}

bool path_is_within(const fs::path& root, const fs::path& inner) {
  return path_is_within_resolved(resolve_as_far_as_exists(root), inner);
}

fs::path resolve_root(const fs::path& root) {
  return root.empty() ? root : resolve_as_far_as_exists(root);
}

// Each root component must equal the inner component at the same position; the inner path may go
// on. So "/sb" holds "/sb/x" but not "/sbx", as "sb" and "sbx" differ as components.
bool path_is_within_resolved(const fs::path& r, const fs::path& inner) {
  fs::path i = resolve_as_far_as_exists(follow_links(inner));
  auto rit = r.begin();
  auto iit = i.begin();
  for (; rit != r.end(); ++rit, ++iit) {
    if (rit->empty()) continue;  // trailing separator
    if (iit == i.end() || *rit != *iit) return false;
  }
  return true;
}

}  // namespace qiro
