/*
 * Tests how an app bundle is located among candidate folders, how its running processes are
 * recognised, and how launch, restart, quit and the wait for a self-update behave, all against
 * fake tools and a fake clock. FakeTime supplies the sleep and now hooks, so every wait advances
 * time at once and each poll is recorded in its sleeps list. Each FinderTest gets a fresh temp
 * folder, fake tools and a CodexControl built from its own clock. The launch table builds its
 * tools, clock and deadlines anew for every row, so nothing carries from one row to the next. The
 * last test drives launch_codex through a service fixture to check persisted state, the log and
 * emitted state events.
 */
#include "codex/app_finder.h"
#include "commands/codex.h"
#include "service/codex_state.h"

#include "fakes/fake_codex.h"
#include "fakes/service_fixture.h"
#include "platform/process.h"
#include "support/service_state.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeCodexApp;
using test::FakeTools;

// Time that moves only when the code under test sleeps.
struct FakeTime {
  // Moves only through the sleep hook below, so a 1 s deadline is reached once the recorded sleeps
  // add up to 1000 ms, with no real waiting.
  std::chrono::steady_clock::time_point now{std::chrono::hours(10)};
  // Every requested sleep in call order; tests count these or compare them to check the polling
  // interval.
  std::vector<std::chrono::milliseconds> sleeps;

  // The lambdas capture this, so the FakeTime must outlive the control; in FinderTest the field
  // time is declared before ctl and so is built first and destroyed last.
  CodexControl control(const FakeTools& tools) {
    CodexControl c;
    c.tools = tools.paths();
    c.sleep = [this](std::chrono::milliseconds d) {
      sleeps.push_back(d);
      now += d;
    };
    c.now = [this] { return now; };
    // A fixed wall-clock value in milliseconds; RunningStateAndStartTime expects exactly this
    // number when a process's start time cannot be read.
    c.now_millis = [] { return std::uint64_t(1'700'000'000'000); };
    return c;
  }
};

// The pattern is anchored at the start, each regex metacharacter (backslash included) gets a
// backslash, and the bundle's executable folder is appended; e.g. "(Beta).app" becomes
// "\(Beta\)\.app/Contents/MacOS/", while spaces and non-ASCII text pass through unchanged.
TEST(CodexPatterns, EscapesRegexCharacters) {
  EXPECT_EQ(codex_process_pattern("/Applications/Codex (Beta).app"),
            "^/Applications/Codex \\(Beta\\)\\.app/Contents/MacOS/");
  EXPECT_EQ(codex_process_pattern("/x/a+b[1]{2}|^$*?\\.app"),
            "^/x/a\\+b\\[1\\]\\{2\\}\\|\\^\\$\\*\\?\\\\\\.app/Contents/MacOS/");
  EXPECT_EQ(codex_process_pattern("/Apps/中文 版.app"), "^/Apps/中文 版\\.app/Contents/MacOS/");
  // The updater pattern matches the bundle id and "Autoupdate" in either order within one command
  // line.
  EXPECT_EQ(codex_updater_pattern(),
            "com\\.openai\\.codex.*Autoupdate|Autoupdate.*com\\.openai\\.codex");
}

// The system Applications folder is tried before the one in the home folder, and within each the
// first bundle name comes before the second.
TEST(CodexCandidates, DefaultOrder) {
  EXPECT_EQ(codex_app_candidates("/Users/a"),
            (std::vector<fs::path>{"/Applications/ChatGPT.app", "/Applications/Codex.app",
                                   "/Users/a/Applications/ChatGPT.app",
                                   "/Users/a/Applications/Codex.app"}));
  // An empty home drops both per-user entries, leaving the two system ones.
  EXPECT_EQ(codex_app_candidates("").size(), 2u);
}

// Fields are built in declaration order: the temp folder, the tools inside it, the clock, then
// ctl, which refers back to the clock.
class FinderTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  FakeTools tools{dir / "tools"};
  FakeTime time;
  CodexControl ctl = time.control(tools);

  // Same order as codex_app_candidates, with temp folders in place of the real ones; the first
  // existing entry wins.
  std::vector<fs::path> candidates() const {
    return {dir / "sys/ChatGPT.app", dir / "sys/Codex.app", dir / "home/ChatGPT.app",
            dir / "home/Codex.app"};
  }
};

// Adding bundles one at a time shows precedence: the home bundle alone is found, a later system
// bundle then beats it, and the first system name beats both.
TEST_F(FinderTest, CandidateOrderAndChosenApp) {
  FakeCodexApp home_codex(dir / "home/Codex.app", "1.0");
  auto info = find_codex_app_in(std::nullopt, candidates(), ctl);
  EXPECT_TRUE(info.found);
  EXPECT_EQ(info.path, dir / "home/Codex.app");
  EXPECT_FALSE(info.from_saved_path);

  FakeCodexApp sys_codex(dir / "sys/Codex.app", "2.0");
  EXPECT_EQ(find_codex_app_in(std::nullopt, candidates(), ctl).path, dir / "sys/Codex.app");
  FakeCodexApp sys_chatgpt(dir / "sys/ChatGPT.app", "3.0");
  info = find_codex_app_in(std::nullopt, candidates(), ctl);
  EXPECT_EQ(info.path, dir / "sys/ChatGPT.app");
  EXPECT_EQ(info.version, "3.0");

  // A chosen app wins, even over the default places.
  FakeCodexApp custom(dir / "elsewhere/My Codex.app", "");
  // A saved path is checked before the list and sets from_saved_path; an empty version string
  // comes back as "" rather than as no value.
  info = find_codex_app_in((dir / "elsewhere/My Codex.app").string(), candidates(), ctl);
  EXPECT_EQ(info.path, dir / "elsewhere/My Codex.app");
  EXPECT_TRUE(info.from_saved_path);
  EXPECT_EQ(info.version, "");

  // A chosen app that vanished: the default places, silently.
  fs::remove_all(dir / "elsewhere");
  // Once the folder is gone the saved path is skipped without an error and the search continues
  // down the candidate list.
  info = find_codex_app_in((dir / "elsewhere/My Codex.app").string(), candidates(), ctl);
  EXPECT_EQ(info.path, dir / "sys/ChatGPT.app");
  EXPECT_FALSE(info.from_saved_path);

  // Not a Codex app anywhere: nothing found.
  FakeCodexApp other(dir / "other/Other.app", "1.0", "com.example.other");
  // A saved bundle with another bundle id is refused, and with an empty candidate list every
  // optional field stays empty.
  info = find_codex_app_in((dir / "other/Other.app").string(), {}, ctl);
  EXPECT_FALSE(info.found);
  EXPECT_FALSE(info.path);
  EXPECT_FALSE(info.version);
}

TEST_F(FinderTest, RunningStateAndStartTime) {
  FakeCodexApp app(dir / "sys/Codex (Beta).app", "1.0");
  auto exe = (dir / "sys/Codex (Beta).app/Contents/MacOS/Codex").string();
  // A process of another app whose path only looks alike must not count.
  tools.add_process(11, (dir / "sys/Codex (Beta)Xapp/Contents/MacOS/Codex").string());
  // The pattern escapes the dot in ".app", so a path with "X" in that place does not match and the
  // app counts as not running.
  auto info = find_codex_app_in(std::nullopt, {app.path()}, ctl);
  EXPECT_FALSE(info.running);
  EXPECT_FALSE(info.earliest_start_ms);

  // A process whose start cannot be read gives the current time.
  tools.add_process(2'000'000'000, exe);
  info = find_codex_app_in(std::nullopt, {app.path()}, ctl);
  EXPECT_TRUE(info.running);
  // The unreadable start falls back to now_millis from FakeTime.
  EXPECT_EQ(info.earliest_start_ms, 1'700'000'000'000u);

  // With a real process the earliest start is taken.
  tools.add_process(::getpid(), exe + " --type=renderer");
  // The extra arguments after the executable still match because the pattern anchors only the
  // start; the expectation holds only if this process's real start is before the fixed now_millis
  // value, since the smaller start is kept.
  info = find_codex_app_in(std::nullopt, {app.path()}, ctl);
  EXPECT_EQ(info.earliest_start_ms, process_start_millis(::getpid()));
}

TEST_F(FinderTest, LaunchRestartQuitTable) {
  struct Case {
    const char* what;
    bool found;
    bool running;
    bool sandbox;
    bool restart;
    bool stubborn = false;
    int open_exit = 0;
    int updater_polls = -1;  // -1: no updater; n: vanishes after n more polls; 1000: stays
    std::optional<LaunchOutcome> outcome;
    std::string error;  // code when failing
    // First word of each command the fake tools recorded, in order; e.g. "updater finishes" with
    // two polls left shows three pgrep calls before open.
    std::vector<std::string> tools_run;
  } cases[] = {
      {"not found", false, false, false, false, false, 0, -1, std::nullopt, "not_found", {}},
      {"sandbox restart",
       true,
       true,
       true,
       true,
       false,
       0,
       -1,
       LaunchOutcome{false, "沙盒模式：没有真的重启 Codex。"},
       "",
       {}},
      {"sandbox start",
       true,
       false,
       true,
       true,
       false,
       0,
       -1,
       LaunchOutcome{false, "沙盒模式：没有真的启动 Codex。"},
       "",
       {}},
      {"not running",
       true,
       false,
       false,
       false,
       false,
       0,
       -1,
       LaunchOutcome{true, "Codex 已启动"},
       "",
       {"pgrep", "open"}},
      {"not running, restart asked",
       true,
       false,
       false,
       true,
       false,
       0,
       -1,
       LaunchOutcome{true, "Codex 已启动"},
       "",
       {"pgrep", "open"}},
      {"running, restart",
       true,
       true,
       false,
       true,
       false,
       0,
       -1,
       LaunchOutcome{true, "Codex 已重启，新配置已生效"},
       "",
       {"pkill", "pgrep", "pgrep", "open"}},
      {"running, to the front",
       true,
       true,
       false,
       false,
       false,
       0,
       -1,
       LaunchOutcome{true, "Codex 已在运行"},
       "",
       {"open"}},
      {"open fails",
       true,
       false,
       false,
       false,
       false,
       1,
       -1,
       std::nullopt,
       "io",
       {"pgrep", "open"}},
      {"updater finishes",
       true,
       false,
       false,
       false,
       false,
       0,
       2,
       LaunchOutcome{true, "Codex 已启动"},
       "",
       {"pgrep", "pgrep", "pgrep", "open"}},
      {"updater never ends", true, false, false, false, false, 0, 1000, std::nullopt, "io", {}},
      {"quit refused", true, true, false, true, true, 0, -1, std::nullopt, "io", {}},
  };
  // Each row gets its own temp folder, tools, clock and control, so fake process lists and flags
  // never leak into the next row.
  for (const auto& c : cases) {
    test::TempDir case_dir;
    FakeTools t(case_dir / "tools");
    FakeTime clock;
    CodexControl control = clock.control(t);
    // Short deadlines let the "never ends" and "quit refused" rows end after a few fake sleeps.
    control.updater_deadline = 2s;
    control.quit_deadline = 1s;
    FakeCodexApp app(case_dir / "Codex.app", "1.0");
    // A default info means not found; for found rows the running flag is copied from the row and a
    // matching process is added below so the tools agree with it.
    CodexAppInfo info;
    if (c.found) {
      info.found = true;
      info.path = app.path();
      info.running = c.running;
    }
    if (c.running) t.add_process(4242, app.path().string() + "/Contents/MacOS/Codex");
    t.set_stubborn(c.stubborn);
    t.set_open_exit(c.open_exit);
    // A value of 1000 sets no count at all, so the updater process never goes away and the wait
    // runs into its deadline.
    if (c.updater_polls >= 0) {
      t.add_process(777, "/x/com.openai.codex.Autoupdate");
      if (c.updater_polls < 1000) t.set_updater_left(c.updater_polls);
    }

    auto r = launch_or_restart_codex(info, c.sandbox, c.restart, control);
    if (c.outcome) {
      ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message;
      EXPECT_EQ(*r, *c.outcome) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error().code, c.error) << c.what;
    }
    // Rows with an empty list that are neither sandbox nor not-found, such as the failing ones,
    // skip the call check.
    if (!c.tools_run.empty() || c.sandbox || !c.found) {
      std::vector<std::string> run;
      // Only the text before the first space is kept, which drops the arguments.
      for (const auto& call : t.calls()) run.push_back(call.substr(0, call.find(' ')));
      EXPECT_EQ(run, c.tools_run) << c.what;
    }
  }
}

TEST_F(FinderTest, QuitAndUpdaterTimeoutsAndTheirMessages) {
  FakeCodexApp app(dir / "Codex.app", "1.0");
  tools.add_process(4242, app.path().string() + "/Contents/MacOS/Codex");
  tools.set_stubborn(true);
  ctl.quit_deadline = 2s;
  ctl.updater_deadline = 3s;
  // Stubborn tools keep the app alive, so quit_codex polls until the 2 s deadline: ten sleeps of
  // 200 ms add up to 2000 ms.
  auto quit = quit_codex(ctl, app.path());
  EXPECT_EQ(quit.error(),
            app_error("io",
                      "Codex 没有退出（可能还有任务在运行，或者弹了确认框）。请手动退出 "
                      "Codex，再点“启动 Codex”。"));
  // Tested every 200 ms until the deadline.
  EXPECT_EQ(time.sleeps.size(), 10u);

  tools.set_stubborn(false);
  time.sleeps.clear();
  // Once the process is gone after the quit request, a single 400 ms sleep is all that is
  // recorded.
  EXPECT_TRUE(quit_codex(ctl, app.path()).ok());
  EXPECT_EQ(time.sleeps, (std::vector<std::chrono::milliseconds>{400ms}));

  // The updater process makes wait_codex_self_update poll; with a 3 s deadline, six sleeps of 500
  // ms reach it.
  tools.add_process(777, "com.openai.codex.Autoupdate");
  time.sleeps.clear();
  EXPECT_EQ(wait_codex_self_update(ctl).error(),
            app_error("io", "Codex 正在安装更新，还没有装完。请等一会儿再点“启动 Codex”。"));
  EXPECT_EQ(time.sleeps.size(), 6u);  // every 0.5 s until the deadline

  // No updater: no wait at all; after a wait, one more second of grace.
  tools.set_updater_left(1);
  time.sleeps.clear();
  EXPECT_TRUE(wait_codex_self_update(ctl).ok());
  EXPECT_EQ(time.sleeps, (std::vector<std::chrono::milliseconds>{500ms, 1000ms}));
  time.sleeps.clear();
  EXPECT_TRUE(wait_codex_self_update(ctl).ok());
  EXPECT_TRUE(time.sleeps.empty());
}

// Reuses the site service fixture, which provides the service, its state file, the log and the
// emitted events.
class LaunchCommandTest : public test::SiteServiceTest {};

TEST_F(LaunchCommandTest, SandboxRestartClearsTheMarkAndReports) {
  FakeTools tools(dir / "tools");
  FakeCodexApp app(dir / "Codex.app", "1.0");
  start();
  // Writes the persisted fields directly: the saved app path points at the fake bundle and
  // config_changed_at carries a nonzero mark.
  test::with_state(*service, [&](ServiceState& s) {
    s.persisted.codex_app_path = app.path().string();
    s.persisted.config_changed_at = 5;
  });
  CodexControl ctl;
  ctl.tools = tools.paths();

  // The second argument is the sandbox flag; the call succeeds without launching, clears the mark
  // in memory and in the state file, where it is written as JSON null, and sends one state event.
  auto r = launch_codex(*service, true, ctl);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(*r, (LaunchOutcome{false, "沙盒模式：没有真的启动 Codex。"}));
  EXPECT_FALSE(service->persisted().config_changed_at);
  EXPECT_NE(state_file_text().find("\"config_changed_at\": null"), std::string::npos);
  EXPECT_EQ(state_events().size(), 1u);
  // In sandbox mode no tool is started for the launch itself.
  for (const auto& call : tools.calls()) EXPECT_NE(call.substr(0, 4), "open");

  // Without an app: not_found, logged with the restart action, the mark untouched.
  test::with_state(*service, [&](ServiceState& s) {
    s.persisted.codex_app_path.reset();
    s.persisted.config_changed_at = 9;
  });
  // Not sandboxed this time, and with no saved app the launch fails with not_found; the mark keeps
  // its value 9 while a second state event is still sent.
  auto none = launch_codex(*service, false, ctl);
  EXPECT_EQ(none.error().code, "not_found");
  EXPECT_EQ(service->persisted().config_changed_at, 9u);
  ASSERT_FALSE(log_lines().empty());
  EXPECT_NE(log_lines().back().find("启动 Codex 失败 [not_found]"), std::string::npos)
      << log_lines().back();
  EXPECT_EQ(state_events().size(), 2u);
}

}  // namespace
}  // namespace qiro
