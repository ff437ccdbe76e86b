/*
 * Decides which start of the launcher is the primary one and carries the show request between
 * starts. acquire takes a non-blocking exclusive flock on the lock file in the runtime folder: the
 * holder removes any leftover socket file, binds and listens on a new one and becomes Primary,
 * while a start that finds the lock taken becomes Secondary and keeps no descriptor open. The
 * Secondary's notify_primary connects, sends one "show" line and waits for "ok"; the Primary calls
 * accept_request when its listening socket is readable and answers. Every read is bounded by a
 * poll deadline, and Fd closes descriptors on each early return.
 */
#include "support/single_instance.h"

#include "base/fs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace qiro::app {

namespace {

constexpr std::string_view kShowRequest = "show\n";
constexpr std::string_view kShowAnswer = "ok\n";
// Both lines are a few bytes, so 64 bytes is enough for a request; a peer that sends more without
// a line feed is dropped.
constexpr std::size_t kMaxRequestBytes = 64;
constexpr int kServeTimeoutMs = 1000;

// Move-only owner of one descriptor, -1 meaning none; declaring the move constructor deletes the
// implicit copy.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // Without this guard a self-move would close the descriptor it is about to keep.
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

Result<sockaddr_un> socket_address(const std::filesystem::path& p) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string s = p.string();
  // sun_path also needs room for the terminating NUL, which the memcpy below copies as s.size() +
  // 1 bytes; on Linux (108 bytes) a 108-byte path is refused.
  if (s.size() >= sizeof(addr.sun_path)) {
    return app_error(code::kIo, "单实例检查失败：运行目录的路径太长。");
  }
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// Waits until fd is ready for `events` or the deadline passes.
bool wait_fd(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeout_ms);
  } while (rc < 0 && errno == EINTR);
  // POLLHUP and POLLERR count as ready, so the following recv sees the hang-up or error at once
  // instead of waiting out the deadline.
  return rc > 0 && (p.revents & (events | POLLHUP | POLLERR));
}

// Reads up to a line feed; false on time-out, error, or more than `cap` bytes.
bool read_line(int fd, std::string& out, std::size_t cap, int timeout_ms) {
  out.clear();
  // One deadline covers every recv, so a peer sending a byte at a time still ends within
  // timeout_ms.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out.size() < cap) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0 || !wait_fd(fd, POLLIN, static_cast<int>(left))) return false;
    char buf[32];
    // Asks for no more than what is left of cap: with cap 64 and 60 bytes held, at most 4.
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, cap - out.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.find('\n') != std::string::npos) return true;
  }
  // cap was reached without a line feed.
  return false;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would end the
    // process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

// Only a Primary keeps lock and listener open; a Secondary has both closed.
struct SingleInstance::State {
  Role role = Role::Secondary;
  Fd lock;
  Fd listener;
  std::filesystem::path socket_path;
};

SingleInstance::SingleInstance(std::unique_ptr<State> s) : s_(std::move(s)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;

SingleInstance::~SingleInstance() {
  // Only the lock holder owns the socket's name; a later start replaces it anyway.
  if (s_ && s_->role == Role::Primary && s_->listener) {
    std::error_code ec;
    std::filesystem::remove(s_->socket_path, ec);
  }
}

SingleInstance::Role SingleInstance::role() const {
  return s_->role;
}
int SingleInstance::listen_fd() const {
  return s_->listener.get();
}

Result<SingleInstance> SingleInstance::acquire(const std::filesystem::path& dir) {
  auto state = std::make_unique<State>();
  state->socket_path = dir / kSocketName;
  QIRO_ASSIGN(sockaddr_un addr, socket_address(state->socket_path));

  const auto lock_path = dir / kLockName;
  // The flock lock belongs to this descriptor, so it ends when the descriptor closes or the
  // process exits.
  state->lock = Fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!state->lock) return io_error_errno(errno);
  if (::flock(state->lock.get(), LOCK_EX | LOCK_NB) != 0) {
    // EWOULDBLOCK is the only sign of another holder; any other failure is an error.
    if (errno != EWOULDBLOCK) return io_error_errno(errno);
    state->role = Role::Secondary;
    state->lock.reset();
    return SingleInstance(std::move(state));
  }

  // We hold the lock, so any socket file left here belongs to an instance that has ended.
  ::unlink(state->socket_path.c_str());
  // With SOCK_NONBLOCK, accept4 fails at once when no connection is waiting instead of blocking
  // the caller.
  state->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!state->listener) return io_error_errno(errno);
  if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(state->listener.get(), 8) != 0) {
    return io_error_errno(errno);
  }
  ::chmod(state->socket_path.c_str(), 0600);
  state->role = Role::Primary;
  return SingleInstance(std::move(state));
}

bool SingleInstance::accept_request() const {
  if (s_->role != Role::Primary) return false;
  Fd conn(::accept4(s_->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!conn) return false;
  std::string line;
  if (!read_line(conn.get(), line, kMaxRequestBytes, kServeTimeoutMs)) return false;
  // Needs exactly "show\n"; anything else, or bytes after the line feed, closes without an answer.
  if (line != kShowRequest) return false;
  send_all(conn.get(), kShowAnswer);
  return true;
}

Status SingleInstance::notify_primary(std::chrono::milliseconds timeout) const {
  QIRO_ASSIGN(sockaddr_un addr, socket_address(s_->socket_path));
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Clamped at 0, so a passed deadline reads as 0 rather than a negative wait.
  auto left_ms = [&] {
    return static_cast<int>(std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now())
               .count()));
  };
  for (;;) {
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock) return io_error_errno(errno);
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
      std::string answer;
      if (send_all(sock.get(), kShowRequest) &&
          read_line(sock.get(), answer, kMaxRequestBytes, std::max(left_ms(), 1)) &&
          answer == kShowAnswer) {
        return {};
      }
      // Connected but no valid answer: not retried.
      return app_error(code::kIo, "已经有一个 Qiro 在运行，但它没有回应。");
    }
    // The first instance holds the lock but may not listen yet.
    if ((errno != ENOENT && errno != ECONNREFUSED) || left_ms() == 0) {
      return app_error(code::kIo, "已经有一个 Qiro 在运行，但连不上它。");
    }
    // Sleeps 100 ms, or less near the deadline: with 40 ms left it sleeps 40, and a further failed
    // try then sees 0 and gives up.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(100, left_ms())));
  }
}

Result<std::filesystem::path> user_runtime_dir() {
  // An unset or relative XDG_RUNTIME_DIR falls back to the folder under /tmp.
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && xdg[0] == '/') {
    std::error_code ec;
    if (std::filesystem::is_directory(xdg, ec)) return std::filesystem::path(xdg);
  }
  const auto dir =
      std::filesystem::path("/tmp") / ("qiro-rirud-ezuvidiz-" + std::to_string(::getuid()));
  // EEXIST is accepted because an earlier start may have made it; the checks below decide whether
  // it may be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return io_error_errno(errno);
  struct stat st {};
  // lstat, so a symbolic link in its place fails S_ISDIR instead of being followed.
  if (::lstat(dir.c_str(), &st) != 0) return io_error_errno(errno);
  // A mode of 0755 gives 0755 & 077 = 055 and is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    return app_error(code::kIo, "单实例检查失败：临时运行目录不安全。");
  }
  return dir;
}

}  // namespace qiro::app
