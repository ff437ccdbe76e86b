// A Codex desktop app for the real-window test: a bundle the launcher accepts as the official
// app, with an engine that lists its models, signed as the vendor's. The file-open panel answers
// its path (sandbox runs only), so "已安装？选择位置" on the workbench finds it and "选择文件" on
// the install page offers it as a package.

#include "fakes/fake_codex.h"
#include "fakes/fake_mactools.h"
#include "world.h"

#include <filesystem>
#include <fstream>

QIRO_WINDOW_AREA(codex_app) {
  const auto bundle = world.dir / "apps" / "ChatGPT.app";
  qiro::test::FakeCodexApp app(bundle, "26.1.2");
  app.set_engine(qiro::test::EngineMode::Json,
                 R"({"models":[{"slug":"gpt-5","display_name":"GPT-5","visibility":"list"}]})");
  // The stand-in engine notes each run in a log beside itself, inside the bundle, and the
  // workbench runs it before the install page picks the bundle: the seal would no longer match
  // the app's files. A real app never writes into its own bundle, so the log is a link to a file
  // outside it (the seal holds the link, which stays as it is).
  const auto runs = world.dir / "codex-engine-runs.log";
  std::ofstream(runs, std::ios::app).close();
  const auto link = bundle / "Contents/Resources/codex-cli/bin/runs.log";
  std::filesystem::remove(link);
  std::filesystem::create_symlink(runs, link);
  qiro::test::seal_app(bundle);
  world.set_env("QIRO_TEST_CHOOSE_PATH", app.path().string());
}
