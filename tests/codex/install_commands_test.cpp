// The install screen's road through the dispatcher: release_info, download_codex with its
// progress, install_codex with its progress, against the release store on 127.0.0.1 and the
// stand-in macOS tools, in sandbox mode.

#include "commands/command_table.h"
#include "support/one_click_commands.h"

#include "base/text.h"
#include "fakes/fake_codex.h"
#include "fakes/fake_mactools.h"
#include "fakes/fake_release_store.h"
#include "fakes/service_fixture.h"
#include "service/runtime.h"
#include "service/setup.h"
#include "support/call_command.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <map>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds the service by hand with the fake store's base URL and loads the commands with the fake
// mac tools layered over the fake tools.
class InstallCommands : public test::SiteServiceTest {
 protected:
  void SetUp() override {
    const fs::path src = dir / "src/ChatGPT.app";
    // A sealed fake app at version 26.2 is zipped and its bytes are published as the package, with
    // a mirror entry whose code shows up in release_info next to a label.
    test::FakeCodexApp app(src, "26.2");
    test::seal_app(src);
    test::zip_tree(src, dir / "pkg.zip");
    package = test::slurp(dir / "pkg.zip");
    store.publish("26.2", "Codex-26.2.zip", package, {},
                  R"({"url":"https://pan.example.com/s/abc","code":"x1y2"})");

    ServiceConfig c = config();
    c.release_base = store.base();
    ServiceDeps deps;
    deps.events = events;
    deps.clock = clock;
    deps.opener = opener;
    deps.tasks = runtime.blocking_executor();
    auto r = LauncherService::create(c, deps);
    ASSERT_TRUE(r.ok());
    service = r.value();

    CommandDeps commands;
    commands.install.tools = mac.apply(tools.paths());
    commands.install.settings.detach_wait = 10ms;
    test::load_commands(dispatcher, std::move(commands));
  }
  // The runtime is shut down before the fixture's members are destroyed.
  void TearDown() override { runtime.shutdown(); }

  CommandReply call(std::string name, json::value args = json::object{}) {
    return test::call_command(dispatcher, std::move(name), std::move(args));
  }
  // Payloads of every event with the given name, in the order they were emitted.
  std::vector<json::value> payloads(std::string_view name) const {
    std::vector<json::value> out;
    for (const auto& [n, p] : events->events()) {
      if (n == name) out.push_back(p);
    }
    return out;
  }

  // Declared before the dispatcher, which takes its executor, since members are built in
  // declaration order.
  Runtime runtime{2};
  // The service is fetched through the lambda on each use, so the dispatcher sees the one built in
  // SetUp or replaced later in a test.
  Dispatcher dispatcher{runtime.blocking_executor(), [this] { return service; }};
  test::FakeReleaseStore store;
  test::FakeTools tools{dir / "tools"};
  test::FakeMacTools mac{dir / "mactools"};
  std::string package;
};

TEST_F(InstallCommands, ReleaseInfoDownloadAndInstall) {
  auto info = call("release_info", json::object{{"force", true}});
  ASSERT_TRUE(info.ok) << to_json(info.body);
  EXPECT_EQ(to_json(info.body),
            R"({"codex":{"version":"26.2","file":"Codex-26.2.zip","sizeBytes":)" +
                std::to_string(package.size()) +
                R"(},"codexIsNewer":false,"mirror":{"label":"网盘","code":"x1y2"}})");

  auto downloaded = call("download_codex");
  ASSERT_TRUE(downloaded.ok) << to_json(downloaded.body);
  const auto path = std::string(downloaded.body.at("path").as_string());
  // The saved package keeps the manifest's file name under downloads.noindex in the app home.
  EXPECT_EQ(path, (app_home() / "downloads.noindex/Codex-26.2.zip").string());
  EXPECT_EQ(downloaded.body.at("source"), "downloaded");
  auto progress = payloads("download-progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(to_json(progress.front()),
            R"({"received":0,"total":)" + std::to_string(package.size()) + "}");
  EXPECT_EQ(progress.back().at("received"), progress.back().at("total"));

  auto installed = call("install_codex", json::object{{"path", path}});
  ASSERT_TRUE(installed.ok) << to_json(installed.body);
  const fs::path placed = dir / "Applications.noindex/ChatGPT.app";
  EXPECT_EQ(to_json(installed.body),
            R"({"version":"26.2","path":")" + placed.string() + R"(","replacedVersion":null})");
  std::vector<std::string> steps;
  for (const auto& p : payloads("install-progress")) {
    steps.push_back(std::string(p.at("step").as_string()) + " " +
                    std::string(p.at("state").as_string()));
  }
  // Each of the three steps reports doing and then done, in the order unpack, verify, install.
  EXPECT_EQ(steps, (std::vector<std::string>{"unpack doing", "unpack done", "verify doing",
                                             "verify done", "install doing", "install done"}));
  EXPECT_FALSE(fs::exists(path));  // a downloaded package goes once installed
  EXPECT_EQ(service->persisted().codex_app_path, placed.string());
  EXPECT_FALSE(state_events().empty());

  // Now the installed app is the same version: nothing newer online.
  auto again = call("release_info");
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(again.body.at("codexIsNewer"), false);
  // With no download running, cancel_download answers null.
  EXPECT_EQ(call("cancel_download").body, json::value(nullptr));
}

// In sandbox runs the file panel answers QIRO_TEST_CHOOSE_PATH: an unpacked app given there is
// picked as a package of kind "app" and installs like a downloaded one.
TEST_F(InstallCommands, AnUnpackedAppFromThePanelIsAPackageAndInstalls) {
  const fs::path app = dir / "picked/ChatGPT.app";
  test::FakeCodexApp fake(app, "26.3");
  test::seal_app(app);
  const std::map<std::string, std::string> env = {{"QIRO_ORIGIN", site.origin()},
                                                  {"QIRO_RELEASE_BASE_URL", store.base()},
                                                  {"QIRO_TEST_CHOOSE_PATH", app.string()}};
  SetupInput in;
  in.version = "1.2.3";
  in.paths = paths();
  // Returns nullopt for any name not in the map, so only these three variables are seen as set.
  in.env = [&env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  ServiceDeps deps;
  deps.events = events;
  auto setup_done = setup(in, runtime, deps, {});
  ASSERT_TRUE(setup_done.ok()) << setup_done.error().message;
  // The refresh loop that setup starts is stopped straight away, so only the test's calls reach
  // the store.
  setup_done->refresh_loop->stop();
  service = setup_done->service;
  CommandDeps commands;
  commands.install.tools = mac.apply(tools.paths());
  commands.install.settings.detach_wait = 10ms;
  test::load_commands(dispatcher, std::move(commands));

  auto picked = call("choose_codex_package");
  ASSERT_TRUE(picked.ok) << to_json(picked.body);
  // A picked folder app is reported with size 0 and kind "app".
  EXPECT_EQ(to_json(picked.body), R"({"path":")" + app.string() +
                                      R"(","name":"ChatGPT.app","sizeBytes":0,"kind":"app",)"
                                      R"("source":"picked"})");

  auto installed = call("install_codex", json::object{{"path", picked.body.at("path")}});
  ASSERT_TRUE(installed.ok) << to_json(installed.body);
  const fs::path placed = dir / "Applications.noindex/ChatGPT.app";
  EXPECT_EQ(to_json(installed.body),
            R"({"version":"26.3","path":")" + placed.string() + R"(","replacedVersion":null})");
  EXPECT_TRUE(fs::exists(placed / "Contents/Info.plist"));
  EXPECT_TRUE(fs::exists(app / "Contents/Info.plist"));  // the user's own copy stays
  auto state = call("get_state");
  ASSERT_TRUE(state.ok);
  // get_state reads the version from the newly installed app.
  EXPECT_EQ(state.body.at("codex").at("version"), "26.3");
}

TEST_F(InstallCommands, ReleaseInfoAsksAgainWhenForcedAfterAFailure) {
  // One 503 for the manifest, after which the server answers normally.
  store.server().script_once("GET", "/rel/codex.json", test::Reply::json(503, "{}"));
  auto first = call("release_info");
  ASSERT_TRUE(first.ok);
  // A failed manifest read still succeeds, with codex set to null.
  EXPECT_TRUE(first.body.at("codex").is_null());
  // Within the 30 seconds: an unforced read waits, a forced one (the user's retry) asks.
  EXPECT_TRUE(call("release_info").body.at("codex").is_null());
  EXPECT_EQ(store.server().count("GET", "/rel/codex.json"), 1u);
  auto retried = call("release_info", json::object{{"force", true}});
  ASSERT_TRUE(retried.ok);
  EXPECT_EQ(retried.body.at("codex").at("version"), "26.2");
  EXPECT_EQ(store.server().count("GET", "/rel/codex.json"), 2u);
  // The failure may be on any log line, so every line is checked.
  bool logged = false;
  for (const auto& line : log_lines()) {
    logged = logged || line.find("读下载信息失败 [server] 下载信息暂时读不到（HTTP 503）。") !=
                           std::string::npos;
  }
  EXPECT_TRUE(logged);
}

TEST_F(InstallCommands, AFailedInstallIsLoggedAndStillSendsTheState) {
  // Bytes that are not a zip are refused as invalid_input.
  test::write_bytes(dir / "broken.zip", "not a zip");
  auto r = call("install_codex", json::object{{"path", (dir / "broken.zip").string()}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.body.at("code"), "invalid_input");
  // A state event is sent even though the install failed.
  EXPECT_FALSE(state_events().empty());
  bool logged = false;
  for (const auto& line : log_lines()) {
    logged = logged || line.find("安装 Codex 失败 [invalid_input]") != std::string::npos;
  }
  EXPECT_TRUE(logged);
  EXPECT_FALSE(call("install_codex").ok);  // the path is required
}

// A name of 120 characters may take 352 bytes, past the file system's 255-byte limit for a name:
// the manifest's package is refused, download_codex answers an error and the launcher goes on.
TEST_F(InstallCommands, APackageNameTooLongForTheFileSystemAnswersAnError) {
  // Each of the 116 characters is 3 bytes in UTF-8: 348 bytes plus ".zip" gives 352.
  std::string name;
  for (int i = 0; i < 116; ++i) name += "码";
  name += ".zip";
  ASSERT_EQ(name.size(), 352u);
  json::object pkg{{"version", "26.2"},
                   {"file", name},
                   {"size", package.size()},
                   {"sha256", sha256_hex(package)},
                   {"urls", json::array{"pkg/Codex-26.2.zip"}}};
  store.set_manifest(R"({"schema":1,"codex":{"mac-arm64":)" + json::serialize(pkg) + "}}");

  auto downloaded = call("download_codex");
  EXPECT_FALSE(downloaded.ok);
  EXPECT_EQ(to_json(downloaded.body),
            R"({"code":"not_found","message":"现在没有可以在线下载的安装包。)"
            R"(请用网盘下载，或者手动选择安装包。"})");
  // The package is refused before any request for it is made.
  EXPECT_EQ(store.server().count("GET", "/rel/pkg/Codex-26.2.zip"), 0u);
  // Still running: the next commands are answered, and the install page offers no download.
  auto info = call("release_info");
  ASSERT_TRUE(info.ok) << to_json(info.body);
  EXPECT_TRUE(info.body.at("codex").is_null());
  // codex_packages still answers after the refused download.
  EXPECT_TRUE(call("codex_packages").ok);
}

}  // namespace
}  // namespace qiro
