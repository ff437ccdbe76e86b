/*
 * Runs a program as a child process for tests and collects its results. posix_spawn starts it with
 * stdin from /dev/null, stdout and stderr sent to log_stem.out and .err, and its own process
 * group. The parent polls until the child exits or the time limit passes, then returns the exit
 * code and both captured outputs.
 */
#include "codex_client/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace qiro::test {

namespace {

// The pointers point into items, so items must outlive the spawn call. The trailing nullptr ends
// the list as execve expects.
std::vector<char*> c_strings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

std::string slurp_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

ChildResult run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::filesystem::path& cwd, const std::filesystem::path& log_stem,
                      std::chrono::seconds limit) {
  ChildResult result;
  const std::string out_path = log_stem.string() + ".out";
  const std::string err_path = log_stem.string() + ".err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Group id 0 makes the child lead a new group whose id equals its pid, so kill(-pid) reaches its
  // descendants too.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  auto args = c_strings(argv);
  auto envp = c_strings(env);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] must be a usable path. rc is an error number, not
  // errno.
  const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    result.err = "could not start " + argv[0] + ": " + std::to_string(rc);
    return result;
  }

  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // While the child runs, WNOHANG returns 0, so this polls every 50 ms until it exits or the
  // deadline passes.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Whatever the program left running in its group goes with it.
  ::kill(-pid, SIGKILL);
  // exit_code is set only on a normal exit within the limit; a timeout or a signal leaves it as
  // initialised.
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  result.out = slurp_file(out_path);
  result.err = slurp_file(err_path);
  return result;
}

}  // namespace qiro::test
