/*
 * Tests how launcher paths are worked out from environment variables and how the guards around
 * them behave. Each case sets or unsets variables through `ScopedEnv`, which puts the old value
 * back when it goes out of scope, so cases do not leak into each other. `resolve_paths` turns the
 * environment and a dev flag into a `Paths`. The `guard_*`, `remove_guarded` and
 * `check_sandbox_dir` calls are then checked against hand-built `Paths` and real temporary
 * folders, including symlinks that lead outside. `same_path` is the comparison the guards depend
 * on.
 */
#include "base/paths.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace qiro {
namespace {

using test::ScopedEnv;
using test::TempDir;

// Clears every variable the resolver reads, so each case starts from the same ground.
struct CleanEnv {
  ScopedEnv a{"QIRO_LAUNCHER_SANDBOX", nullptr};
  ScopedEnv b{"QIRO_LAUNCHER_SANDBOX_DIR", nullptr};
  ScopedEnv c{"QIRO_LAUNCHER_HOME", nullptr};
  ScopedEnv d{"QIRO_LAUNCHER_ALLOW_REAL", nullptr};
  ScopedEnv e{"CODEX_HOME", nullptr};
  ScopedEnv f{"CLAUDE_CONFIG_DIR", nullptr};
  ScopedEnv g{"XDG_DATA_HOME", nullptr};
  // HOME and TMPDIR get fixed values because every expected path in the resolver table is built
  // from /home/u or /tmp/t.
  ScopedEnv h{"HOME", "/home/u"};
  ScopedEnv i{"TMPDIR", "/tmp/t"};
};

// Only the exact lowercase words and the digits count. Capitals, other words, a leading space, the
// empty string and an unset variable all give Unset rather than Off.
TEST(EnvBool, ExactValuesOnly) {
  struct Case {
    const char* value;
    EnvBool want;
  } cases[] = {{"1", EnvBool::On},      {"true", EnvBool::On},    {"0", EnvBool::Off},
               {"false", EnvBool::Off}, {"TRUE", EnvBool::Unset}, {"yes", EnvBool::Unset},
               {" 1", EnvBool::Unset},  {"", EnvBool::Unset},     {nullptr, EnvBool::Unset}};
  for (const auto& c : cases) {
    // A null value unsets the variable for this iteration only; the previous value is restored
    // when `env` is destroyed at the end of the loop body.
    ScopedEnv env("QIRO_TEST_BOOL", c.value);
    EXPECT_EQ(env_bool("QIRO_TEST_BOOL"), c.want) << (c.value ? c.value : "(unset)");
  }
}

TEST(ResolvePaths, Table) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> env;
    // `dev` is passed in as a build option, while `sandbox` is the mode the resolver is expected
    // to pick from it and the environment.
    bool dev;
    bool sandbox;
    std::string app, codex, claude;
  } cases[] = {
      {"release default",
       {},
       false,
       false,
       "/home/u/.local/share/com.qiroapi.rirudezuvidiz",
       "/home/u/.codex",
       "/home/u/.claude"},
      {"xdg data home",
       {{"XDG_DATA_HOME", "/x"}},
       false,
       false,
       "/x/com.qiroapi.rirudezuvidiz",
       "/home/u/.codex",
       "/home/u/.claude"},
      {"overrides outside sandbox",
       {{"QIRO_LAUNCHER_HOME", "/a"}, {"CODEX_HOME", "/c"}, {"CLAUDE_CONFIG_DIR", "/d"}},
       false,
       false,
       "/a",
       "/c",
       "/d"},
      {"empty overrides count as unset",
       {{"QIRO_LAUNCHER_HOME", ""}, {"CODEX_HOME", ""}, {"CLAUDE_CONFIG_DIR", ""}},
       false,
       false,
       "/home/u/.local/share/com.qiroapi.rirudezuvidiz",
       "/home/u/.codex",
       "/home/u/.claude"},
      {"sandbox default folder",
       {{"QIRO_LAUNCHER_SANDBOX", "1"}},
       false,
       true,
       "/tmp/t/qiro-rirud-ezuvidiz-sandbox/app-home",
       "/tmp/t/qiro-rirud-ezuvidiz-sandbox/codex-home",
       "/tmp/t/qiro-rirud-ezuvidiz-sandbox/claude-home"},
      {"sandbox dir and ignored real overrides",
       {{"QIRO_LAUNCHER_SANDBOX", "true"},
        {"QIRO_LAUNCHER_SANDBOX_DIR", "/s"},
        {"QIRO_LAUNCHER_HOME", "/a"},
        {"CODEX_HOME", "/c"}},
       false,
       true,
       "/s/app-home",
       "/s/codex-home",
       "/s/claude-home"},
      {"empty sandbox dir counts as unset",
       {{"QIRO_LAUNCHER_SANDBOX", "1"}, {"QIRO_LAUNCHER_SANDBOX_DIR", ""}},
       false,
       true,
       "/tmp/t/qiro-rirud-ezuvidiz-sandbox/app-home",
       "/tmp/t/qiro-rirud-ezuvidiz-sandbox/codex-home",
       "/tmp/t/qiro-rirud-ezuvidiz-sandbox/claude-home"},
      {"capital TRUE follows the build default",
       {{"QIRO_LAUNCHER_SANDBOX", "TRUE"}},
       false,
       false,
       "/home/u/.local/share/com.qiroapi.rirudezuvidiz",
       "/home/u/.codex",
       "/home/u/.claude"},
      {"dev build defaults to sandbox",
       {{"QIRO_LAUNCHER_SANDBOX_DIR", "/s"}},
       true,
       true,
       "/s/app-home",
       "/s/codex-home",
       "/s/claude-home"},
      {"0 turns sandbox off in a dev build",
       {{"QIRO_LAUNCHER_SANDBOX", "0"}},
       true,
       false,
       "/home/u/.local/share/com.qiroapi.rirudezuvidiz",
       "/home/u/.codex",
       "/home/u/.claude"},
  };
  for (const auto& c : cases) {
    // `clean` must be built before `set`. Locals are destroyed in reverse order, so the case's own
    // variables are restored first, to the unset state `clean` made, and only then does `clean`
    // restore the real environment.
    CleanEnv clean;
    std::vector<std::unique_ptr<ScopedEnv>> set;
    // Each ScopedEnv is held by pointer, so the vector never has to move one as it grows.
    for (const auto& [k, v] : c.env) set.push_back(std::make_unique<ScopedEnv>(k, v));
    Paths p = resolve_paths(PathOptions{std::nullopt, c.dev});
    EXPECT_EQ(p.sandbox, c.sandbox) << c.name;
    EXPECT_EQ(p.app_home, c.app) << c.name;
    EXPECT_EQ(p.codex_home, c.codex) << c.name;
    EXPECT_EQ(p.claude_home, c.claude) << c.name;
    EXPECT_EQ(p.dev, c.dev) << c.name;
  }
}

// The comparison follows symlinks and ignores doubled separators, trailing slashes and "." parts,
// but it is case-sensitive.
TEST(SamePath, IgnoresSeparatorsAndFollowsLinks) {
  TempDir dir;
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  EXPECT_TRUE(same_path(dir / "real", dir / "link"));
  EXPECT_TRUE(same_path(dir.path().string() + "//real/", dir / "./real"));
  EXPECT_FALSE(same_path(dir / "real", dir / "Real"));
  // Paths that do not exist still compare equal once their separators are normalized.
  EXPECT_TRUE(same_path("/no/such//path/", "/no/such/path"));
}

TEST(Guards, Table) {
  TempDir sandbox;
  CleanEnv clean;
  // CODEX_HOME points at the sandbox's own codex-home, so in this setup the sandbox's Codex home
  // is also the user's real one.
  ScopedEnv codex("CODEX_HOME", (sandbox / "codex-home").c_str());
  Paths p;
  p.sandbox = true;
  p.codex_home = sandbox / "codex-home";
  p.claude_home = sandbox / "claude-home";
  // The sandbox's Codex home is the user's real one: refuse.
  auto st = guard_codex_home(p);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), app_error("sandbox_guard", "沙盒模式下不允许改动真实的 Codex 配置目录。"));
  // The Claude guard passes because no variable names the sandbox's claude-home; CleanEnv left
  // CLAUDE_CONFIG_DIR unset.
  EXPECT_TRUE(guard_claude_home(p).ok());

  Paths release;
  release.codex_home = "/home/u/.codex";
  // A release build outside the sandbox may touch its real Codex home.
  EXPECT_TRUE(guard_codex_home(release).ok());
  Paths dev = release;
  dev.dev = true;
  // A dev build outside the sandbox is refused real homes by default.
  EXPECT_EQ(guard_claude_home(dev).error().message,
            "开发版本不允许改动真实的 Claude Code 配置。请使用沙盒模式，或安装正式版本。");
  // `allow_real` lifts the dev-build refusal.
  dev.allow_real = true;
  EXPECT_TRUE(guard_codex_home(dev).ok());
}

TEST(Guards, SandboxWriteMustStayInside) {
  TempDir sandbox;
  TempDir outside;
  Paths p;
  p.sandbox = true;
  p.sandbox_dir = sandbox.path();
  EXPECT_TRUE(guard_sandbox_write(p, sandbox / "codex-home/config.toml").ok());
  EXPECT_EQ(guard_sandbox_write(p, outside / "x").error().code, "sandbox_guard");
  std::filesystem::create_directory_symlink(outside.path(), sandbox / "escape");
  // The target lies lexically inside the sandbox, but the linked folder leads outside, so the
  // guard must be judging the resolved location.
  EXPECT_EQ(guard_sandbox_write(p, sandbox / "escape/x").error().code, "sandbox_guard");
  // Climbing out with ".." is refused as well.
  EXPECT_EQ(guard_sandbox_write(p, sandbox / "../x").error().code, "sandbox_guard");
  p.sandbox = false;
  // With the sandbox off, writes are not confined at all.
  EXPECT_TRUE(guard_sandbox_write(p, outside / "x").ok());
}

// Removing unlinks the last name itself: a link inside pointing outside goes (its target stays);
// a file in a folder that leads outside is refused and stays.
TEST(Guards, RemoveGuardedJudgesTheFolder) {
  namespace fs = std::filesystem;
  TempDir sandbox;
  TempDir outside;
  auto write = [](const fs::path& f) { std::ofstream(f) << "keep"; };
  write(outside / "theirs");
  write(sandbox / "ours");
  fs::create_symlink(outside / "theirs", sandbox / "link");
  fs::create_directory_symlink(outside.path(), sandbox / "escape");
  Paths p;
  p.sandbox = true;
  p.sandbox_dir = sandbox.path();

  EXPECT_TRUE(remove_guarded(p, sandbox / "ours").ok());
  EXPECT_FALSE(fs::exists(sandbox / "ours"));
  // Removing a name that does not exist counts as success.
  EXPECT_TRUE(remove_guarded(p, sandbox / "missing").ok());
  EXPECT_TRUE(remove_guarded(p, sandbox / "link").ok());
  // `symlink_status` is used so the check is about the link itself; `exists` on the plain path
  // would follow the link to its target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox / "link")));
  EXPECT_TRUE(fs::exists(outside / "theirs"));
  // The last name is inside a folder that resolves outside the sandbox, so the call is refused and
  // the outside file survives.
  EXPECT_EQ(remove_guarded(p, sandbox / "escape/theirs").error().code, "sandbox_guard");
  EXPECT_TRUE(fs::exists(outside / "theirs"));

  p.sandbox = false;
  // With the sandbox off, the same path through the link deletes the real outside file.
  EXPECT_TRUE(remove_guarded(p, sandbox / "escape/theirs").ok());
  EXPECT_FALSE(fs::exists(outside / "theirs"));
}

// The first call creates the folder with mode 0700. A group- or world-writable folder, and a
// folder that is a symlink, are each refused afterwards.
TEST(SandboxDir, CreatedPrivateAndOpenOneRefused) {
  TempDir tmp;
  auto dir = tmp / "qiro-rirud-ezuvidiz-sandbox";
  ASSERT_TRUE(check_sandbox_dir(dir).ok());
  struct stat st {};
  ::stat(dir.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ::chmod(dir.c_str(), 0777);
  EXPECT_EQ(check_sandbox_dir(dir).error().code, "sandbox_guard");
  std::filesystem::remove(dir);
  // The refusal holds even though the link points at a folder the test owns.
  std::filesystem::create_directory_symlink(tmp.path(), dir);
  EXPECT_EQ(check_sandbox_dir(dir).error().code, "sandbox_guard");
}

TEST(SandboxDir, TheRefusalNamesTheFolderWithoutDirectionControls) {
  TempDir tmp;
  // The call creates both levels, so the parent whose name carries U+202E exists once it returns.
  auto dir = tmp / "tmp\u202E" / "sandbox";
  ASSERT_TRUE(check_sandbox_dir(dir).ok());
  ::chmod(dir.c_str(), 0777);
  // The refusal message names the folder with the U+202E character dropped from the path.
  EXPECT_EQ(check_sandbox_dir(dir).error(),
            app_error_owned("sandbox_guard", "沙盒目录不属于当前用户或权限不安全，已拒绝使用：" +
                                                 (tmp / "tmp" / "sandbox").string()));
}

}  // namespace
}  // namespace qiro
