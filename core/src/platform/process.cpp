/*
 * Runs a child program and reports how it ended. It can also read a process's start time.
 * run_process builds argv and the environment as owned strings, wires standard input and error to
 * the null device, and wires output to a pipe or to the null device. It spawns the child in its
 * own group, then loops: it polls the pipe and asks for the exit, both bounded by the deadline. On
 * a timeout or a failed wait it kills the whole group and reaps the child. The small RAII classes
 * close descriptors and free spawn objects on every early return.
 */
#include "platform/process.h"

#include "base/fs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __APPLE__
#include <libproc.h>
#include <sys/proc_info.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace qiro {
namespace {

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

// The inherited environment with the requested variables put in place of any of the same name.
std::vector<std::string> build_env(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  // An entry without "=" is taken whole as its name.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    bool replaced =
        std::any_of(extra.begin(), extra.end(), [&](const auto& kv) { return kv.first == name; });
    if (!replaced) out.emplace_back(entry);
  }
  // Requested variables come after all inherited ones, in the order given.
  for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
  return out;
}

// The pointers point into `strings`, which must stay alive and unchanged until the spawn; the
// final null ends the list.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Destroys the file-action list however run_process returns.
class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &fa_; }

 private:
  posix_spawn_file_actions_t fa_;
};

// Destroys the spawn attributes however run_process returns.
class SpawnAttr {
 public:
  SpawnAttr() { posix_spawnattr_init(&attr_); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

// Owns one descriptor. adopt closes any earlier one, and -1 means none is held.
class Fd {
 public:
  Fd() = default;
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void adopt(int fd) {
    reset();
    fd_ = fd;
  }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Reads what is there without blocking; false once the pipe reached its end or failed.
bool drain(int fd, ProcessResult& result, std::size_t cap) {
  char buf[16384];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      // With cap 10, 8 bytes kept and 5 read: room is 2, 2 are kept, the other 3 are dropped and
      // truncated is set.
      std::size_t room = cap > result.output.size() ? cap - result.output.size() : 0;
      std::size_t take = std::min(room, static_cast<std::size_t>(n));
      result.output.append(buf, take);
      if (take < static_cast<std::size_t>(n)) result.truncated = true;
      continue;
    }
    // The end of the pipe: every writer has closed it.
    if (n == 0) return false;
    if (errno == EINTR) continue;
    // EAGAIN means nothing more for now with the pipe still open; any other error ends reading.
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

// A child ended by a signal leaves exited false and exit_code at -1.
void record_status(int status, ProcessResult& result) {
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_code = WEXITSTATUS(status);
  }
}

}  // namespace

Result<ProcessResult> run_process(const ProcessSpec& spec) {
  std::vector<std::string> argv_strings;
  argv_strings.push_back(spec.program.string());
  argv_strings.insert(argv_strings.end(), spec.args.begin(), spec.args.end());
  auto argv = c_strings(argv_strings);
  auto env_strings = build_env(spec.env);
  auto envp = c_strings(env_strings);

  Fd read_end;
  Fd write_end;
  if (spec.capture_stdout) {
    int fds[2];
#ifdef __linux__
    // Close-on-exec from the start, so a child another thread starts meanwhile cannot inherit
    // the write end and keep the pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return io_error_errno(errno);
#else
    // Between pipe() and these fcntl calls, a child started by another thread can still inherit
    // both ends.
    if (::pipe(fds) != 0) return io_error_errno(errno);
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
    read_end.adopt(fds[0]);
    write_end.adopt(fds[1]);
  }

  FileActions actions;
  // Standard input and error go to the null device whether or not output is captured.
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  if (spec.capture_stdout) {
    // The copy placed on descriptor 1 does not carry close-on-exec, while the original write end
    // closes at exec.
    posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
  }

  // Own process group (so the whole tree can be killed), default signal dispositions and an
  // empty mask whatever the launcher's threads had.
  SpawnAttr attr;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // Group 0 makes the child's pid its group id, which is what kill(-pid) relies on below.
  posix_spawnattr_setpgroup(attr.get(), 0);
  posix_spawnattr_setsigmask(attr.get(), &none);
  posix_spawnattr_setsigdefault(attr.get(), &all);
  posix_spawnattr_setflags(attr.get(),
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv_strings[0].c_str(), actions.get(), attr.get(), argv.data(),
                       envp.data());
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) return io_error_errno(rc);
  // The parent's copy of the write end must close, or the pipe never reaches its end and the loop
  // waits until the deadline.
  write_end.reset();
  // Non-blocking, so drain can stop at EAGAIN instead of waiting for more output.
  if (read_end.open()) ::fcntl(read_end.get(), F_SETFL, O_NONBLOCK);

  ProcessResult result;
  const auto start = Steady::now();
  bool running = true;
  bool failed_wait = false;
  // The loop keeps going until the child has exited and the output pipe has ended, or until the
  // deadline passes.
  while (running || read_end.open()) {
    milliseconds step = spec.poll;
    if (spec.deadline) {
      // Each wait is capped by the time left: with a 50 ms poll and 20 ms left, poll waits 20 ms.
      auto left = std::chrono::duration_cast<milliseconds>(start + *spec.deadline - Steady::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        break;
      }
      step = std::min(step, left);
    }
    if (read_end.open()) {
      pollfd p{read_end.get(), POLLIN, 0};
      int ready = ::poll(&p, 1, static_cast<int>(step.count()));
      // The pipe is closed once drain reports its end or an error.
      if (ready > 0 && !drain(read_end.get(), result, spec.output_cap)) read_end.reset();
    } else {
      std::this_thread::sleep_for(step);
    }
    if (running) {
      int status = 0;
      // WNOHANG checks for the exit without blocking.
      pid_t w = ::waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        running = false;
        record_status(status, result);
      } else if (w < 0 && errno != EINTR) {
        failed_wait = true;
        break;
      }
    }
  }

  if (result.timed_out || failed_wait) {
    ::kill(-pid, SIGKILL);
    // Reaping a child still running leaves no zombie behind.
    if (running) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      // Killed by us: it did not end on its own.
      result.exited = false;
    }
    // A failed wait is reported as a timeout, so success() is false.
    if (failed_wait) result.timed_out = true;
  }
  return result;
}

std::optional<std::uint64_t> process_start_millis(std::int64_t pid) {
  // Larger values would not fit the int the system calls take.
  if (pid <= 0 || pid > INT32_MAX) return std::nullopt;
#ifdef __APPLE__
  proc_bsdinfo info{};
  int n = proc_pidinfo(static_cast<int>(pid), PROC_PIDTBSDINFO, 0, &info, sizeof info);
  if (n != static_cast<int>(sizeof info)) return std::nullopt;
  // Seconds are scaled to milliseconds; microseconds are divided down to milliseconds.
  return static_cast<std::uint64_t>(info.pbi_start_tvsec) * 1000 +
         static_cast<std::uint64_t>(info.pbi_start_tvusec) / 1000;
#else
  // Field 22 of /proc/<pid>/stat is the start in clock ticks after boot; /proc/stat's "btime"
  // is the boot in seconds since 1970. The command name (field 2) may hold blanks and
  // parentheses, so the fields are counted after its last ")".
  std::ifstream stat_file("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat_file, line)) return std::nullopt;
  auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  std::uint64_t ticks = 0;
  // The text after ")" begins at field 3, so counting starts at 3 and stops at field 22.
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
    if (i == 22) {
      try {
        ticks = std::stoull(field);
      } catch (...) {
        return std::nullopt;
      }
    }
  }
  std::ifstream boot_file("/proc/stat");
  std::uint64_t btime = 0;
  bool found = false;
  for (std::string l; std::getline(boot_file, l);) {
    if (l.rfind("btime ", 0) == 0) {
      try {
        btime = std::stoull(l.substr(6));
        found = true;
      } catch (...) {
        return std::nullopt;
      }
      break;
    }
  }
  long hz = ::sysconf(_SC_CLK_TCK);
  if (!found || hz <= 0) return std::nullopt;
  // With btime 1000, 250 ticks and 100 ticks per second: 1000000 + 2500 = 1002500.
  return btime * 1000 + ticks * 1000 / static_cast<std::uint64_t>(hz);
#endif
}

}  // namespace qiro
