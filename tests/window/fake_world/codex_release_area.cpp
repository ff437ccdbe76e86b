// The release store with one Codex package (a sealed stand-in app, zipped) and the cloud-drive
// mirror with its access code, and the stand-ins of the macOS tools the installer runs, for the
// install page's step and the self-test's install steps.

#include "fakes/fake_codex.h"
#include "fakes/fake_mactools.h"
#include "fakes/fake_release_store.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "world.h"

QIRO_WINDOW_AREA(codex_release) {
  // They live as long as the program; the folder goes when it ends.
  static qiro::test::TempDir dir;
  static qiro::test::FakeReleaseStore store;
  static qiro::test::FakeMacTools tools(dir.path() / "tools");
  const auto app = dir.path() / "src" / "ChatGPT.app";
  qiro::test::FakeCodexApp codex(app, "26.2");
  qiro::test::seal_app(app);
  qiro::test::zip_tree(app, dir.path() / "Codex-26.2.zip");
  // The self-test driver expects this mirror (夸克网盘, access code qr42).
  store.publish("26.2", "Codex-26.2.zip", qiro::test::slurp(dir.path() / "Codex-26.2.zip"), {},
                R"({"url":"https://pan.quark.cn/s/qirotest","code":"qr42"})");
  world.releases = &store;
  world.set_env("QIRO_RELEASE_BASE_URL", store.base());
  world.set_env("QIRO_MACOS_TOOLS_DIR", tools.dir().string());
}
