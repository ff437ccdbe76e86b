// The release store with one Codex package (a sealed stand-in app, zipped) and the cloud-drive
// mirror with its access code, and the stand-ins of the macOS tools the installer runs, for the
// install page's step and the self-test's install steps.
//
// QIRO_WORLD_CODEX_OFFER sets what the machine offers instead of the online package: "local" puts
// the package into the folder QIRO_WORLD_PACKAGE_DIR (where the launcher looks for packages) and
// the store offers only the mirror; "mirror" leaves only the mirror.

#include "fakes/fake_codex.h"
#include "fakes/fake_mactools.h"
#include "fakes/fake_release_store.h"
#include "support/files.h"
#include "support/temp_dir.h"
#include "world.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

[[noreturn]] void give_up(const std::string& why) {
  std::fprintf(stderr, "window world: %s\n", why.c_str());
  std::exit(1);
}

}  // namespace

QIRO_WINDOW_AREA(codex_release) {
  // They live as long as the program; the folder goes when it ends.
  static qiro::test::TempDir dir;
  static qiro::test::FakeReleaseStore store;
  static qiro::test::FakeMacTools tools(dir.path() / "tools");
  const auto app = dir.path() / "src" / "ChatGPT.app";
  qiro::test::FakeCodexApp codex(app, "26.2");
  qiro::test::seal_app(app);
  const auto zip = dir.path() / "Codex-26.2.zip";
  qiro::test::zip_tree(app, zip);
  // The self-test driver expects this mirror (夸克网盘, access code qr42).
  const std::string mirror = R"({"url":"https://pan.quark.cn/s/qirotest","code":"qr42"})";
  const std::string package = qiro::test::slurp(zip);
  world.releases = &store;
  world.set_env("QIRO_RELEASE_BASE_URL", store.base());
  world.set_env("QIRO_MACOS_TOOLS_DIR", tools.dir().string());

  const std::string offer = env_or_empty("QIRO_WORLD_CODEX_OFFER");
  if (offer == "local" || offer == "mirror") {
    store.set_manifest(R"({"schema":1,"mirror":)" + mirror + "}");
    if (offer == "mirror") return;
    const std::filesystem::path folder = env_or_empty("QIRO_WORLD_PACKAGE_DIR");
    if (folder.empty()) give_up("a local package needs QIRO_WORLD_PACKAGE_DIR");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::copy_file(zip, folder / zip.filename(), ec);
    if (ec) give_up("cannot put the package into " + folder.string() + ": " + ec.message());
    return;
  }
  if (!offer.empty()) give_up("unknown QIRO_WORLD_CODEX_OFFER " + offer);

  store.publish("26.2", zip.filename().string(), package, {}, mirror);
  // Sent in five pieces a little apart, so that the install dialog shows the download's progress
  // for a moment (the whole package is a few kilobytes).
  store.server().route(
      "GET", qiro::test::FakeReleaseStore::package_path(zip.filename().string()),
      [package](const qiro::test::RecordedRequest&) {
        qiro::test::Reply r;
        r.headers.emplace_back("Content-Type", "application/zip");
        const std::size_t piece = package.size() / 5 + 1;
        for (std::size_t at = 0; at < package.size(); at += piece) {
          r.chunks.push_back({std::chrono::milliseconds(300), package.substr(at, piece)});
        }
        return r;
      });
}
