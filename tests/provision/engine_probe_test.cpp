/*
 * Tests that the bundled model list is taken from a fake app's engine only when it answers with
 * clean JSON in time. They also check that the answer is cached per app version under the app
 * home. Each test builds a fake app in a temp dir, sets how its engine behaves, and calls
 * probe_engine_models. It then checks the returned text, the cache file and the engine's recorded
 * runs.
 */
#include "codex/engine_probe.h"

#include "base/fs.h"
#include "fakes/fake_codex.h"
#include "support/paths.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <thread>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::EngineMode;
using test::FakeCodexApp;

// The engine's reply in Json mode; a good probe returns it unchanged and writes the same bytes to
// the cache file.
constexpr const char* kList = R"({"models":[{"slug":"gpt-5","visibility":"list"}]})";

// Marks the app found at the fake's path. The version passed here, not the fake's own, picks the
// cache file name, as CachePerVersion shows with an empty version.
CodexAppInfo info_for(const FakeCodexApp& app, std::optional<std::string> version) {
  CodexAppInfo info;
  info.found = true;
  info.path = app.path();
  info.version = std::move(version);
  return info;
}

EngineProbeOptions short_deadline() {
  EngineProbeOptions o;
  // Long enough for the stand-in script to start on a loaded machine; the hanging mode waits it
  // out.
  o.deadline = 2500ms;
  // A 64 KiB output cap, which the Huge engine mode goes beyond.
  o.output_cap = 64 * 1024;
  return o;
}

TEST(EngineProbe, CacheFileName) {
  // Spaces, brackets, slashes, the hyphen and the non-ASCII letter are all dropped while digits,
  // dots and the x stay, so "1.0/../x-β" becomes "1.0..x". An empty version still yields a name.
  EXPECT_EQ(bundled_models_file_name("26.415.1 (2025)"), "bundled-models-26.415.12025.json");
  EXPECT_EQ(bundled_models_file_name(""), "bundled-models-.json");
  EXPECT_EQ(bundled_models_file_name("1.0/../x-β"), "bundled-models-1.0..x.json");
}

TEST(EngineProbe, ModesTable) {
  struct Case {
    const char* what;
    EngineMode mode;
    bool answered;
  } cases[] = {
      {"json", EngineMode::Json, true},
      {"banner first", EngineMode::Banner, false},
      {"json then exit 1", EngineMode::JsonExit1, false},
      {"hangs", EngineMode::Hang, false},
      {"grandchild keeps stdout open", EngineMode::Grandchild, false},
      {"more than the cap", EngineMode::Huge, false},
  };
  // Every mode but Json must give no answer and leave no cache file. In every mode the engine
  // still runs exactly once, with CODEX_HOME pointed at engine-probe under the app home.
  for (const auto& c : cases) {
    test::TempDir dir;
    FakeCodexApp app(dir / "Codex.app", "26.415.1");
    app.set_engine(c.mode, kList);
    auto home = dir / "app-home";
    auto r = probe_engine_models(test::app_home_paths(home), info_for(app, "26.415.1"),
                                 short_deadline());
    const auto cache = home / "cache" / "bundled-models-26.415.1.json";
    if (c.answered) {
      EXPECT_EQ(r, std::optional<std::string>(kList)) << c.what;
      EXPECT_EQ(read_file(cache).value_or(""), kList) << c.what;
    } else {
      EXPECT_FALSE(r) << c.what;
      EXPECT_FALSE(fs::exists(cache)) << c.what;
    }
    ASSERT_EQ(app.engine_runs().size(), 1u) << c.what;
    EXPECT_EQ(app.engine_runs()[0],
              "CODEX_HOME=" + (home / "engine-probe").string() + " ARGS=debug models --bundled")
        << c.what;
    // In Grandchild mode the probe must not leave the grandchild running. It is polled up to 50
    // times, 20 ms apart (about one second), before it counts as still alive.
    if (auto pid = app.grandchild_pid()) {
      bool gone = test::process_gone(*pid);
      for (int i = 0; i < 50 && !gone; ++i) {
        std::this_thread::sleep_for(20ms);
        gone = test::process_gone(*pid);
      }
      EXPECT_TRUE(gone) << c.what;
    }
  }
}

TEST(EngineProbe, CachePerVersion) {
  test::TempDir dir;
  FakeCodexApp app(dir / "Codex.app", "2.0");
  app.set_engine(EngineMode::Json, kList);
  auto home = dir / "app-home";

  // The second call is served from the cache, so the engine has still run only once.
  EXPECT_TRUE(
      probe_engine_models(test::app_home_paths(home), info_for(app, "2.0"), short_deadline()));
  EXPECT_TRUE(
      probe_engine_models(test::app_home_paths(home), info_for(app, "2.0"), short_deadline()));
  EXPECT_EQ(app.engine_runs().size(), 1u);

  // A broken cache file is checked like a fresh answer, and replaced.
  ASSERT_TRUE(write_atomic(home / "cache/bundled-models-2.0.json", "Codex engine 1.0\n{").ok());
  EXPECT_EQ(probe_engine_models(test::app_home_paths(home), info_for(app, "2.0"), short_deadline()),
            std::optional<std::string>(kList));
  EXPECT_EQ(app.engine_runs().size(), 2u);
  EXPECT_EQ(read_file(home / "cache/bundled-models-2.0.json").value_or(""), kList);

  // An app without a version keeps its list in "bundled-models-.json", read like any other.
  ASSERT_TRUE(write_atomic(home / "cache/bundled-models-.json", R"({"models":[]})").ok());
  // An empty version and no version map to the same file, so the hand-written list comes back with
  // no engine run.
  EXPECT_EQ(probe_engine_models(test::app_home_paths(home), info_for(app, ""), short_deadline()),
            std::optional<std::string>(R"({"models":[]})"));
  EXPECT_EQ(probe_engine_models(test::app_home_paths(home), info_for(app, std::nullopt),
                                short_deadline()),
            std::optional<std::string>(R"({"models":[]})"));
  EXPECT_EQ(app.engine_runs().size(), 2u);
  fs::remove(home / "cache/bundled-models-.json");
  // With that file gone, the engine runs a third time and its answer refills the shared file.
  EXPECT_EQ(probe_engine_models(test::app_home_paths(home), info_for(app, std::nullopt),
                                short_deadline()),
            std::optional<std::string>(kList));
  EXPECT_EQ(app.engine_runs().size(), 3u);
  EXPECT_EQ(read_file(home / "cache/bundled-models-.json").value_or(""), kList);
}

// A fake app with no engine set up and a default CodexAppInfo both give no answer, and neither
// creates the cache directory.
TEST(EngineProbe, NoEngineOrNoApp) {
  test::TempDir dir;
  FakeCodexApp app(dir / "Codex.app", "1.0");
  EXPECT_FALSE(probe_engine_models(test::app_home_paths(dir / "home"), info_for(app, "1.0"),
                                   short_deadline()));
  EXPECT_FALSE(
      probe_engine_models(test::app_home_paths(dir / "home"), CodexAppInfo{}, short_deadline()));
  EXPECT_FALSE(fs::exists(dir / "home/cache"));
}

}  // namespace
}  // namespace qiro
