// A Codex desktop app for the real-window test: a bundle the launcher accepts as the official
// app, with an engine that lists its models. The file-open panel answers its path (sandbox
// runs only), so "已安装？选择位置" on the workbench finds it.

#include "fakes/fake_codex.h"
#include "world.h"

QIRO_WINDOW_AREA(codex_app) {
  qiro::test::FakeCodexApp app(world.dir / "apps" / "ChatGPT.app", "26.1.2");
  app.set_engine(qiro::test::EngineMode::Json,
                 R"({"models":[{"slug":"gpt-5","display_name":"GPT-5","visibility":"list"}]})");
  world.set_env("QIRO_TEST_CHOOSE_PATH", app.path().string());
}
