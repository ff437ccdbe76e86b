// The release store with one Codex package (a sealed stand-in app, zipped) and the cloud-drive
// mirror with its access code, and the stand-ins of the macOS tools the installer runs, for the
// install page's step and the self-test's install steps.

#include "fakes/fake_codex.h"
#include "fakes/fake_mactools.h"
#include "fakes/fake_release_store.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "world.h"

#include <chrono>
#include <string>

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
  const std::string package = qiro::test::slurp(dir.path() / "Codex-26.2.zip");
  store.publish("26.2", "Codex-26.2.zip", package, {},
                R"({"url":"https://pan.quark.cn/s/qirotest","code":"qr42"})");
  // Sent in five pieces a little apart, so that the install dialog shows the download's progress
  // for a moment (the whole package is a few kilobytes).
  store.server().route(
      "GET", qiro::test::FakeReleaseStore::package_path("Codex-26.2.zip"),
      [package](const qiro::test::RecordedRequest&) {
        qiro::test::Reply r;
        r.headers.emplace_back("Content-Type", "application/zip");
        const std::size_t piece = package.size() / 5 + 1;
        for (std::size_t at = 0; at < package.size(); at += piece) {
          r.chunks.push_back({std::chrono::milliseconds(300), package.substr(at, piece)});
        }
        return r;
      });
  world.releases = &store;
  world.set_env("QIRO_RELEASE_BASE_URL", store.base());
  world.set_env("QIRO_MACOS_TOOLS_DIR", tools.dir().string());
}
