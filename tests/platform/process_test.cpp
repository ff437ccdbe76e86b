/*
 * Runs run_process against small shell scripts written into a temporary folder and checks the
 * result it reports. The checks cover exit status, captured stdout, arguments passed untouched,
 * environment inheritance with overrides, the output cap, and the deadline killing the child and
 * its descendants. The helper script() makes an executable script; process_gone() decides from
 * /proc whether a pid has ended. process_start_millis is checked against the clock and against
 * pids that cannot exist.
 */
#include "platform/process.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <signal.h>

#include <fstream>
#include <thread>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gone, or a zombie nobody reaped yet.
bool process_gone(long pid) {
  // The state letter sits after the last ')', found with rfind, because the command name inside
  // the parentheses may itself contain spaces or ')'; line[close + 2] skips the ") " that precedes
  // it.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // With no readable stat line, kill with signal 0 tests for existence without sending anything; a
  // nonzero return counts as gone.
  if (!std::getline(stat, line)) return ::kill(static_cast<pid_t>(pid), 0) != 0;
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

fs::path script(const test::TempDir& dir, const std::string& name, const std::string& body) {
  fs::path p = dir.path() / name;
  // The temporary ofstream is flushed and closed at the end of this statement, before the
  // permissions are set and the script is run.
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
  return p;
}

TEST(RunProcess, ExitStatusOutputAndArguments) {
  test::TempDir dir;
  struct Case {
    const char* what;
    std::string body;
    std::vector<std::string> args;
    bool success;
    int code;
    std::string output;
  } cases[] = {
      {"exit 0 with output", "printf 'a b'\n", {}, true, 0, "a b"},
      {"exit 3", "echo x; exit 3\n", {}, false, 3, "x\n"},
      // Arguments arrive as given: no shell sees them.
      {"arguments untouched",
       "printf '%s|' \"$@\"\n",
       {"$(id)", "a b", "*"},
       true,
       0,
       "$(id)|a b|*|"},
      {"stdin is empty", "cat\n", {}, true, 0, ""},
      {"stderr discarded", "echo oops >&2\n", {}, true, 0, ""},
  };
  // Every case writes the same s.sh, overwriting the previous body, so the cases must run in turn.
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.program = script(dir, "s.sh", c.body);
    spec.args = c.args;
    spec.capture_stdout = true;
    spec.deadline = 20s;
    // ok() only says the program was started and waited for; the child's own exit shows in
    // success() and exit_code.
    auto r = run_process(spec);
    ASSERT_TRUE(r.ok()) << c.what;
    EXPECT_EQ(r->success(), c.success) << c.what;
    EXPECT_EQ(r->exit_code, c.code) << c.what;
    EXPECT_EQ(r->output, c.output) << c.what;
  }
}

// The variable is set in this process before the run so the child can inherit it; the override
// value contains a space to show it reaches the child as one value.
TEST(RunProcess, EnvironmentIsInheritedWithOverrides) {
  test::TempDir dir;
  ::setenv("QIRO_PROCESS_TEST_KEEP", "kept", 1);
  ProcessSpec spec;
  spec.program =
      script(dir, "env.sh", "printf '%s %s' \"$QIRO_PROCESS_TEST_KEEP\" \"$CODEX_HOME\"\n");
  spec.env = {{"CODEX_HOME", "/probe home"}};
  spec.capture_stdout = true;
  auto r = run_process(spec);
  ::unsetenv("QIRO_PROCESS_TEST_KEEP");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->output, "kept /probe home");
}

TEST(RunProcess, OutputBeyondTheCapIsDroppedButDrained) {
  test::TempDir dir;
  ProcessSpec spec;
  // Far more than a pipe holds: the child must not block on a full pipe.
  spec.program = script(dir, "big.sh", "head -c 1000000 /dev/zero | tr '\\000' x\n");
  spec.capture_stdout = true;
  // With the cap, only the first 100 bytes are kept and truncated is set, yet the run still counts
  // as a success because the child exited normally.
  spec.output_cap = 100;
  spec.deadline = 20s;
  auto r = run_process(spec);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->success());
  EXPECT_TRUE(r->truncated);
  EXPECT_EQ(r->output, std::string(100, 'x'));
}

TEST(RunProcess, DeadlineKillsTheWholeGroup) {
  test::TempDir dir;
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"child hangs", "echo started; exec sleep 600\n"},
      // The child ends, but what it left behind keeps the output pipe open.
      {"grandchild keeps stdout",
       "sleep 600 & echo $! > \"$(dirname \"$0\")/gc.pid\"; echo done\n"},
  };
  for (const auto& c : cases) {
    // A stale pid file is removed so that the first case, which writes none, skips the grandchild
    // check.
    fs::remove(dir.path() / "gc.pid");
    ProcessSpec spec;
    spec.program = script(dir, "hang.sh", c.body);
    spec.capture_stdout = true;
    // A 300 ms deadline is far shorter than the 600 s sleeps, so only the kill can end these runs.
    spec.deadline = 300ms;
    auto r = run_process(spec);
    ASSERT_TRUE(r.ok()) << c.what;
    EXPECT_TRUE(r->timed_out) << c.what;
    EXPECT_FALSE(r->success()) << c.what;
    std::ifstream pid_file(dir.path() / "gc.pid");
    long pid = 0;
    if (pid_file >> pid) {
      // The lambda runs only if the first check fails, giving the kill 200 ms more to take effect
      // before the test gives up.
      EXPECT_TRUE(process_gone(pid) || [&] {
        std::this_thread::sleep_for(200ms);
        return process_gone(pid);
      }()) << c.what;
    }
  }
}

TEST(RunProcess, MissingProgramIsAnError) {
  ProcessSpec spec;
  spec.program = "/nonexistent/tool";
  // A program that cannot be started is an error with code "io", not a result carrying an exit
  // code.
  EXPECT_EQ(run_process(spec).error().code, "io");
}

TEST(ProcessStart, OwnStartTimeIsInThePast) {
  auto own = process_start_millis(::getpid());
  ASSERT_TRUE(own.has_value());
  auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
  // The start time is in milliseconds since the epoch; the bounds allow one second of clock
  // granularity ahead and a year back.
  EXPECT_LE(*own, now + 1000);
  EXPECT_GT(*own, now - 24ull * 3600 * 1000 * 365);
  // Pid 0 and 2^40 name no process, so both give no value.
  EXPECT_FALSE(process_start_millis(0));
  EXPECT_FALSE(process_start_millis(std::int64_t(1) << 40));
}

}  // namespace
}  // namespace qiro
