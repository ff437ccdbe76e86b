/*
 * Runs an external program and waits for it, with its standard streams sent to files. run_tool
 * polls against a deadline; run_tool_quietly blocks until the program ends. Both first check that
 * the program is executable. Both then spawn it through spawn_tool in a new process group, with
 * default signal handling and an empty signal mask, so a kill aimed at the group also reaches any
 * children it starts. run_tool creates both log files before spawning and reads the output file
 * back only after the child has been reaped.
 */
#include "platform/tool_run.h"

#include "base/fs.h"
#include "base/text.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace qiro {
namespace {

namespace fs = std::filesystem;

// pid means something only when error is 0. error holds posix_spawn's return code, not errno.
struct Spawned {
  pid_t pid = 0;
  int error = 0;
};

// Starts the tool in its own process group with the given files on 0, 1 and 2.
Spawned spawn_tool(const fs::path& program, const std::vector<std::string>& args,
                   const char* out_path, const char* err_path) {
  // argv[0] is the program path. The char pointers point into `words`, which must stay alive until
  // posix_spawn returns.
  std::vector<std::string> words{program.string()};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child opens its own three streams. O_TRUNC means a rerun with the same log name overwrites
  // the earlier output.
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  posix_spawn_file_actions_addopen(&fa, 2, err_path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // Group 0 together with POSIX_SPAWN_SETPGROUP makes the child the leader of a new group whose id
  // equals its pid. kill(-pid) relies on this.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  // Setting every signal back to its default and clearing the mask stops any signal the launcher
  // ignores or blocks from being ignored or blocked in the tool.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  Spawned s;
  // The program is run by its path, without a PATH search, and with the launcher's whole
  // environment.
  s.error = posix_spawn(&s.pid, words[0].c_str(), &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  return s;
}

// posix_spawn may report a missing program only through the child's exit status 127.
bool startable(const fs::path& program) {
  return ::access(program.c_str(), X_OK) == 0;
}

}  // namespace

Result<ToolRun> run_tool(const ToolCall& call) {
  std::error_code ec;
  fs::create_directories(call.log_dir, ec);
  if (ec) return io_error(ec);
  const fs::path out = call.log_dir / (call.log_name + ".out");
  const fs::path err = call.log_dir / (call.log_name + ".err");
  // Create (or truncate) both files first, so a failure to make them is reported as such.
  for (const auto& p : {out, err}) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return io_error_errno(errno);
    ::close(fd);
  }
  // Any reason the program is not executable is reported as ENOENT, before anything is spawned.
  if (!startable(call.program)) return io_error_errno(ENOENT);
  Spawned s = spawn_tool(call.program, call.args, out.c_str(), err.c_str());
  if (s.error != 0) return io_error_errno(s.error);

  // The deadline is measured on the steady clock from just after the spawn. A zero deadline (the
  // default) kills the tool at the first poll that finds it still running.
  const auto deadline = std::chrono::steady_clock::now() + call.deadline;
  int status = 0;
  while (true) {
    // With WNOHANG, waitpid answers 0 while the child runs, its pid once the child is reaped, and
    // -1 on error.
    pid_t w = ::waitpid(s.pid, &status, WNOHANG);
    if (w == s.pid) break;
    // An interrupted wait just goes round again. Any other failure saves errno first, because kill
    // and waitpid may overwrite it, then kills the group and reaps the child.
    if (w < 0 && errno != EINTR) {
      int e = errno;
      ::kill(-s.pid, SIGKILL);
      ::waitpid(s.pid, &status, 0);
      return io_error_errno(e);
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-s.pid, SIGKILL);
      // Reaping after SIGKILL, retried through EINTR, leaves no zombie behind.
      while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
      }
      return app_error(code::kIo, kToolTooSlow);
    }
    // The deadline can be overshot by up to one poll interval, 100 ms by default.
    std::this_thread::sleep_for(call.poll);
  }
  ToolRun run;
  // A tool ended by a signal counts as a failure.
  run.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::ifstream in(out, std::ios::binary);
  // If the file cannot be opened, the stream reads nothing and the output is empty. Bytes that are
  // not valid UTF-8 are replaced.
  run.output = to_valid_utf8(std::string(std::istreambuf_iterator<char>(in), {}));
  return run;
}

std::optional<int> run_tool_quietly(const fs::path& program, const std::vector<std::string>& args) {
  if (!startable(program)) return std::nullopt;
  Spawned s = spawn_tool(program, args, "/dev/null", "/dev/null");
  if (s.error != 0) return std::nullopt;
  int status = 0;
  // Waits with no deadline. EINTR is retried; any other wait error gives nothing.
  while (::waitpid(s.pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  // A tool ended by a signal gives -1, which no exit status 0..255 can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace qiro
