/*
 * Tests start-up configuration: which environment overrides count and under what rules, parsing of
 * the package mirror, the release base and the update address built from it, and the cleanup of
 * the install staging folder. Other tests cover how setup() builds the service and runs its
 * start-up steps. build_setup_config and setup() both read the environment through an EnvReader,
 * so each test supplies a fixed map. Sandbox mode decides whether overrides count, and refused
 * overrides fall back to the built-in values and are written to the launcher log.
 */
#include "service/setup.h"

#include "config/codex_config.h"
#include "config/codex_edit.h"
#include "fakes/fake_dialogs.h"
#include "fakes/service_fixture.h"
#include "service/bridge_control.h"
#include "service/runtime.h"
#include "support/one_click_commands.h"

#include "fakes/minisign_signer.h"
#include "support/call_command.h"

#include <gtest/gtest.h>
#include <boost/asio/ip/tcp.hpp>

#include <unistd.h>

#include <fstream>
#include <map>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using Env = std::map<std::string, std::string>;

// A name absent from the map reads as nullopt, which keeps unset apart from the empty string.
EnvReader env_of(Env vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(EnvOverride, OneRuleForEveryAddress) {
  struct Case {
    bool enabled;
    const char* text;
    bool allowed;
  } cases[] = {
      {true, "http://127.0.0.1:3000", true},
      {true, "http://localhost:3000/", true},
      {true, "https://localhost:8443", true},
      {true, "https://[::1]:8443", true},
      {false, "http://127.0.0.1:3000", false},
      // Refused here instead of passing and stopping start-up later.
      {true, "http://[::1]:3000", false},
      {true, "ftp://127.0.0.1/", false},
      {true, "https://relay.example.com", false},
      {true, "http://127.0.0.1.evil.com/", false},
      {true, "127.0.0.1:3000", false},
      {true, "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(env_override_allowed(c.enabled, c.text), c.allowed) << c.text;
}

// A value is returned only when the flag is true. Bytes that are not valid UTF-8 read as unset,
// while an empty value stays an empty string.
TEST(ReadEnvIf, FlagPresenceAndUnicode) {
  auto env = env_of({{"A", "x"}, {"BAD", "\xff\xfe"}, {"EMPTY", ""}});
  EXPECT_EQ(read_env_if(env, "A", true), "x");
  EXPECT_FALSE(read_env_if(env, "A", false));
  EXPECT_FALSE(read_env_if(env, "BAD", true));
  EXPECT_EQ(read_env_if(env, "EMPTY", true), "");
  EXPECT_FALSE(read_env_if(env, "MISSING", true));
}

// The address and the code are trimmed. An exact known host gets its own label, even in capitals
// or with user info and a port, while lookalike hosts get the generic label. A code is kept for
// "Ab12" and for sixteen letters and digits, but dropped for seventeen digits or a hyphen, and a
// dropped code never refuses the mirror. Addresses are refused when longer than 500 bytes (8 + 488
// + 5 = 501), when they contain spaces or the no-break or next-line characters, when they use
// plain http or localhost, or when they have no host.
TEST(PackageMirror, ParseTable) {
  struct Case {
    std::string url;
    std::string code;
    std::optional<PackageMirror> mirror;
  } cases[] = {
      {" https://pan.quark.cn/s/abc ", " Ab12 ",
       PackageMirror{"夸克网盘", "https://pan.quark.cn/s/abc", "Ab12"}},
      {"https://www.alipan.com/s/x", "",
       PackageMirror{"阿里云盘", "https://www.alipan.com/s/x", std::nullopt}},
      {"https://user@PAN.BAIDU.COM:443/s/1", "12345678901234567",
       PackageMirror{"百度网盘", "https://user@PAN.BAIDU.COM:443/s/1", std::nullopt}},
      {"https://notpan.quark.cn.example/s", "a-b",
       PackageMirror{"网盘", "https://notpan.quark.cn.example/s", std::nullopt}},
      {"https://xpan.quark.cn/s", "",
       PackageMirror{"网盘", "https://xpan.quark.cn/s", std::nullopt}},
      {"https://drive.example.com/s?x=1#y", "0123456789abcdef",
       PackageMirror{"网盘", "https://drive.example.com/s?x=1#y", "0123456789abcdef"}},
      {"https://" + std::string(488, 'a') + ".com/", "", std::nullopt},  // 501 bytes
      {"https://a b.com/", "", std::nullopt},
      {"https://a.com/\xc2\xa0x", "", std::nullopt},
      {"https://a.com/\xc2\x85/x", "", std::nullopt},
      {"http://pan.quark.cn/s", "", std::nullopt},
      {"https://localhost/s", "", std::nullopt},
      {"https://", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_package_mirror(c.url, c.code), c.mirror) << c.url;
  // 500 bytes is still fine.
  EXPECT_TRUE(parse_package_mirror("https://" + std::string(487, 'a') + ".com/", ""));
}

TEST(ReleaseBase, SandboxOverrideAndUpdateSource) {
  // In sandbox mode the base loses its spaces and trailing slashes, and the update address is the
  // base plus /latest.json. The third argument must be true for any update address, and outside
  // sandbox mode plain http gives none.
  auto base =
      release_base_url(env_of({{"QIRO_RELEASE_BASE_URL", " http://127.0.0.1:9000/rel/// "}}), true);
  EXPECT_EQ(base, "http://127.0.0.1:9000/rel");
  auto src = update_source_for(base, true, true);
  EXPECT_EQ(src.url, "http://127.0.0.1:9000/rel/latest.json");
  EXPECT_TRUE(src.sandbox);
  EXPECT_FALSE(update_source_for(base, true, false).url);  // no updater key
  EXPECT_FALSE(update_source_for(base, false, true).url);  // plain http outside sandbox

  // An unset variable, or one that is only slashes, leaves no base at all.
  EXPECT_FALSE(release_base_url(env_of({}), true));
  EXPECT_FALSE(release_base_url(env_of({{"QIRO_RELEASE_BASE_URL", " /// "}}), true));
  // In sandbox mode the base counts with any value; only the update address made from it is
  // held to the local hosts.
  auto remote =
      release_base_url(env_of({{"QIRO_RELEASE_BASE_URL", "https://rel.example/x/"}}), true);
  EXPECT_EQ(remote, "https://rel.example/x");
  EXPECT_FALSE(update_source_for(remote, true, true).url);
  // Outside sandbox mode the variable is ignored and the built-in base is used.
  EXPECT_EQ(release_base_url(env_of({{"QIRO_RELEASE_BASE_URL", "http://127.0.0.1/x"}}), false),
            std::string(kBuiltinReleaseBase));
  EXPECT_EQ(update_source_for(std::string(kBuiltinReleaseBase), false, true).url,
            std::string(kBuiltinReleaseBase) + "/latest.json");
  EXPECT_FALSE(update_source_for(std::nullopt, false, true).url);
}

class SetupConfigTest : public ::testing::Test {
 protected:
  qiro::test::TempDir dir;
  Paths paths(bool sandbox) const {
    Paths p;
    p.app_home = dir.path() / "app";
    p.codex_home = dir.path() / "codex";
    p.claude_home = dir.path() / "claude";
    p.sandbox = sandbox;
    return p;
  }
  // The app folder is created first so that the launcher log can be written into it. log_text
  // returns an empty string when no log was written.
  SetupConfig build(bool sandbox, Env env) {
    fs::create_directories(dir.path() / "app");
    SetupInput in;
    in.version = "1.0.0";
    in.env = env_of(std::move(env));
    return build_setup_config(in, paths(sandbox));
  }
  std::string log_text() {
    std::ifstream f(dir.path() / "app" / "logs" / "launcher.log");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
};

// The same environment is given to both modes. A normal run takes none of it and logs nothing. A
// sandbox run takes each value, keeping the empty status address, flagging the package folder true
// and turning the isolate flag "1" into an empty override.
TEST_F(SetupConfigTest, OverridesCountOnlyInSandboxMode) {
  Env env{{"QIRO_ORIGIN", "http://127.0.0.1:3000"},
          {"QIRO_STATUS_URL", ""},
          {"QIRO_SHOP_URL", "http://localhost:4000/shop/"},
          {"QIRO_CODEX_PACKAGE_DIR", "/pkgs"},
          {"QIRO_LAUNCHER_ISOLATE_CODEX", "1"},
          {"QIRO_PACKAGE_MIRROR_URL", "https://pan.baidu.com/s/1"}};
  auto real = build(false, env);
  EXPECT_EQ(real.service.origin, kBuiltinSiteOrigin);
  EXPECT_EQ(real.service.status_url, kBuiltinStatusUrl);
  EXPECT_EQ(real.shop_url, std::string(kBuiltinShopUrl));
  EXPECT_TRUE(real.service.package_dirs.empty());
  EXPECT_FALSE(real.service.codex_app_override);
  EXPECT_FALSE(real.service.package_mirror);
  EXPECT_EQ(real.service.release_base, std::string(kBuiltinReleaseBase));
  EXPECT_EQ(log_text(), "");

  auto sandbox = build(true, env);
  EXPECT_EQ(sandbox.service.origin, "http://127.0.0.1:3000");
  EXPECT_EQ(sandbox.service.status_url, "");
  EXPECT_EQ(sandbox.shop_url, "http://localhost:4000/shop/");
  EXPECT_EQ(sandbox.service.package_dirs, (std::vector<PackageDir>{{"/pkgs", true}}));
  ASSERT_TRUE(sandbox.service.codex_app_override);
  EXPECT_TRUE(sandbox.service.codex_app_override->empty());
  ASSERT_TRUE(sandbox.service.package_mirror);
  EXPECT_EQ(sandbox.service.package_mirror->label, "百度网盘");
  // Without QIRO_RELEASE_BASE_URL, sandbox mode has no release base, whereas a normal run uses the
  // built-in one.
  EXPECT_FALSE(sandbox.service.release_base);
}

TEST_F(SetupConfigTest, InstallerToolsComeFromAFolderOnlyInSandboxMode) {
  Env env{{"QIRO_MACOS_TOOLS_DIR", "/stand-ins"}};
  const ToolPaths real = build(false, env).service.tools;
  EXPECT_EQ(real.codesign, "/usr/bin/codesign");
  EXPECT_EQ(real.sysctl, "/usr/sbin/sysctl");
  // In sandbox mode each installer tool is the tool's name inside the given folder.
  const ToolPaths sandbox = build(true, env).service.tools;
  for (const auto& [tool, name] : {std::pair{sandbox.zipinfo, "zipinfo"},
                                   {sandbox.ditto, "ditto"},
                                   {sandbox.hdiutil, "hdiutil"},
                                   {sandbox.codesign, "codesign"},
                                   {sandbox.sysctl, "sysctl"},
                                   {sandbox.sw_vers, "sw_vers"}}) {
    EXPECT_EQ(tool, fs::path("/stand-ins") / name);
  }
  // Finding and starting Codex keeps the system's tools.
  EXPECT_EQ(sandbox.pgrep, "/usr/bin/pgrep");
}

TEST_F(SetupConfigTest, RefusedOverridesFallBackAndAreLogged) {
  // The isolate value "yes" is not taken as the flag. The refused origin and status address fall
  // back to the built-in values, and both variable names show up in the log.
  auto c = build(true, {{"QIRO_ORIGIN", "http://[::1]:3000"},
                        {"QIRO_STATUS_URL", "https://status.evil.example/api/status"},
                        {"QIRO_LAUNCHER_ISOLATE_CODEX", "yes"}});
  EXPECT_EQ(c.service.origin, kBuiltinSiteOrigin);
  EXPECT_EQ(c.service.status_url, kBuiltinStatusUrl);
  EXPECT_FALSE(c.shop_url);  // built-in origin in sandbox mode: no shop
  EXPECT_FALSE(c.service.codex_app_override);
  auto log = log_text();
  EXPECT_NE(log.find("QIRO_ORIGIN"), std::string::npos);
  EXPECT_NE(log.find("QIRO_STATUS_URL"), std::string::npos);
}

// resource_dir_beside("/opt/qiro/qiro-launcher") yields /opt/qiro/resources. Its codex-package
// folder, flagged false, comes before the QIRO_CODEX_PACKAGE_DIR folder in both modes.
TEST_F(SetupConfigTest, BundledPackagesComeFirstFromTheResourceFolder) {
  fs::create_directories(dir.path() / "app");
  SetupInput in;
  in.version = "1.0.0";
  in.resource_dir = resource_dir_beside("/opt/qiro/qiro-launcher");
  in.env = env_of({{"QIRO_CODEX_PACKAGE_DIR", "/pkgs"}});
  for (bool sandbox : {false, true}) {
    auto dirs = build_setup_config(in, paths(sandbox)).service.package_dirs;
    ASSERT_FALSE(dirs.empty());
    EXPECT_EQ(dirs.front(), (PackageDir{"/opt/qiro/resources/codex-package", false}));
  }
}

TEST_F(SetupConfigTest, ShopFollowsAnOverriddenOrigin) {
  // The shop is the overridden origin without its slash, plus /shop.
  auto c = build(true, {{"QIRO_ORIGIN", "http://localhost:3000/"}});
  EXPECT_EQ(c.shop_url, "http://localhost:3000/shop");
}

TEST(OwnBundle, NearbyFolderRules) {
  qiro::test::TempDir dir;
  fs::path home = dir.path() / "home";
  for (const char* p :
       {"Applications/Qiro.app/Contents/MacOS", "home/Downloads/Qiro.app/Contents/MacOS",
        "AppTranslocation/X/Qiro.app/Contents/MacOS"}) {
    fs::create_directories(dir.path() / p);
  }
  // Only the bundle under Applications yields its parent folder. Bundles under the home's
  // Downloads or an AppTranslocation path yield nothing, and so does an executable outside any
  // bundle.
  EXPECT_EQ(own_bundle_parent(dir.path() / "Applications/Qiro.app/Contents/MacOS/qiro", home),
            dir.path() / "Applications");
  EXPECT_FALSE(own_bundle_parent(dir.path() / "home/Downloads/Qiro.app/Contents/MacOS/qiro", home));
  EXPECT_FALSE(
      own_bundle_parent(dir.path() / "AppTranslocation/X/Qiro.app/Contents/MacOS/qiro", home));
  EXPECT_FALSE(own_bundle_parent(dir.path() / "bin/qiro", home));
}

TEST(InstallStaging, RemovesOnlyEntriesOlderThanADay) {
  qiro::test::TempDir dir;
  fs::path staging = dir.path() / "install-staging.noindex";
  fs::create_directories(staging / "old-dir" / "inner");
  std::ofstream(staging / "old-file") << "x";
  std::ofstream(staging / "edge-file") << "x";
  std::ofstream(staging / "future-file") << "x";
  const auto now = fs::file_time_type::clock::now();
  // Entries aged 86,401 s are removed. One aged exactly 86,400 s is kept, and so is one dated in
  // the future.
  fs::last_write_time(staging / "old-dir", now - std::chrono::seconds(86'401));
  fs::last_write_time(staging / "old-file", now - std::chrono::seconds(86'401));
  fs::last_write_time(staging / "edge-file", now - std::chrono::seconds(86'400));
  fs::last_write_time(staging / "future-file", now + std::chrono::hours(5));
  clean_install_staging(dir.path(), now);
  EXPECT_FALSE(fs::exists(staging / "old-dir"));
  EXPECT_FALSE(fs::exists(staging / "old-file"));
  EXPECT_TRUE(fs::exists(staging / "edge-file"));
  EXPECT_TRUE(fs::exists(staging / "future-file"));
  clean_install_staging(dir.path() / "missing", now);  // no folder: nothing happens
}

TEST(InstallStaging, KeepsAParkedAppAndTheFolderOfARunningInstall) {
  qiro::test::TempDir dir;
  fs::path staging = dir.path() / "install-staging.noindex";
  // A parked app, a folder of this test's own live parent process, and a dead one's.
  fs::create_directories(staging / "1-5" / "old" / "ChatGPT.app");
  std::ofstream(staging / "1-5" / "KEEP") << "old app parked here";
  // The test's parent process is alive while the test runs, which gives a folder name with a live
  // process id.
  const std::string live = std::to_string(::getppid()) + "-7";
  fs::create_directories(staging / live / "unpacked");
  fs::create_directories(staging / "999999999-9");
  const auto now = fs::file_time_type::clock::now();
  for (const auto* name : {"1-5", live.c_str(), "999999999-9"}) {
    // All three are 48 hours old, so age alone would remove each of them.
    fs::last_write_time(staging / name, now - std::chrono::hours(48));
  }
  clean_install_staging(dir.path(), now);
  EXPECT_TRUE(fs::exists(staging / "1-5" / "old" / "ChatGPT.app"));
  EXPECT_TRUE(fs::exists(staging / live / "unpacked"));
  EXPECT_FALSE(fs::exists(staging / "999999999-9"));
}

class SetupHookTest : public test::SiteServiceTest {};

// The hooks replace the start-up steps, and the test records the order in which they run. setup()
// returns a refresh loop that must be stopped before the runtime shuts down.
TEST_F(SetupHookTest, BuildsTheServiceAndRunsTheHooksInOrder) {
  Runtime runtime(1);
  SetupInput in;
  in.version = "2.0.0";
  in.paths = paths();
  in.updater_pubkey = test::MinisignSigner().public_key_file();
  in.env =
      env_of({{"QIRO_ORIGIN", site.origin()}, {"QIRO_RELEASE_BASE_URL", site.origin() + "/rel/"}});
  std::vector<std::string> calls;
  SetupHooks hooks;
  hooks.move_model_catalog = [&](LauncherService&) { calls.push_back("catalog"); };
  hooks.restore_bridge = [&](LauncherService&) {
    calls.push_back("bridge");
    return true;
  };
  hooks.sync_tray = [&](LauncherService&) { calls.push_back("tray"); };
  ServiceDeps deps;
  deps.events = events;
  auto r = setup(in, runtime, deps, hooks);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(calls, (std::vector<std::string>{"catalog", "bridge", "tray"}));
  EXPECT_EQ(r->service->origin(), site.origin());
  EXPECT_EQ(r->service->version(), "2.0.0");
  EXPECT_EQ(r->service->shop_url(), site.origin() + "/shop");
  // The update address is the release base, without its trailing slash, plus /latest.json.
  EXPECT_EQ(r->update_source.url, site.origin() + "/rel/latest.json");
  ASSERT_TRUE(r->service->update_source());
  EXPECT_EQ(r->service->update_source()->manifest_url, site.origin() + "/rel/latest.json");
  ASSERT_TRUE(r->refresh_loop);
  r->refresh_loop->stop();

  // A bridge restore that started nothing leaves the tray alone.
  calls.clear();
  // When restore_bridge returns false the tray hook is not called.
  hooks.restore_bridge = [&](LauncherService&) { return false; };
  auto again = setup(in, runtime, {}, hooks);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(calls, (std::vector<std::string>{"catalog"}));
  again->refresh_loop->stop();
  runtime.shutdown();
}

// Without stand-ins, setup runs its own start-up steps: the catalog tidy marks Codex for a restart,
// the bridge comes back on the port config.toml names, and the shell's tray is told once.
TEST_F(SetupHookTest, RunsItsOwnStartUpSteps) {
  // A free port is found and released, then config.toml is written to point at it so that the
  // bridge can take that port back at start-up.
  std::uint16_t port;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = probe.local_endpoint().port();
  }
  CodexConfigInput config;
  config.base_url = "http://127.0.0.1:" + std::to_string(port) + "/v1";
  config.key = "sk-test12345678";
  config.model = "claude-sonnet-4-5";
  // With a catalog path in config.toml, the catalog tidy step runs and records a change time.
  config.catalog_path = (paths().codex_home / "qiro-model-catalog.json").string();
  ASSERT_TRUE(apply_codex_config(paths(), config).ok());

  Runtime runtime(1);
  SetupInput in;
  in.version = "2.0.0";
  in.paths = paths();
  in.env = env_of({{"QIRO_ORIGIN", site.origin()}});
  int trays = 0;
  ServiceDeps deps;
  deps.sync_tray = [&] { ++trays; };
  auto r = setup(in, runtime, deps);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->service->persisted().config_changed_at.has_value());
  EXPECT_EQ(r->service->bridge_port().load(), port);
  // The tray callback runs exactly once, after the bridge has been restored.
  EXPECT_EQ(trays, 1);
  r->refresh_loop->stop();
  stop_bridge(*r->service, std::chrono::seconds(1));
}

// A package installed with the program, in the resource folder beside the executable, is
// listed by the command the install dialog calls.
TEST_F(SetupHookTest, TheBundledPackageFolderIsListed) {
  Runtime runtime(1);
  const fs::path exe = dir.path() / "opt" / "qiro-launcher";
  fs::create_directories(exe.parent_path() / "resources" / "codex-package");
  std::ofstream(exe.parent_path() / "resources" / "codex-package" / "Codex.zip") << "zip";
  SetupInput in;
  in.version = "2.0.0";
  in.paths = paths();
  in.executable_path = exe;
  in.resource_dir = resource_dir_beside(exe);
  in.env = env_of({{"QIRO_ORIGIN", site.origin()}});
  // Empty hooks make setup() run its own start-up steps.
  auto r = setup(in, runtime, {}, {});
  ASSERT_TRUE(r.ok()) << r.error().message;
  Dispatcher dispatcher{runtime.blocking_executor(), [&] { return r->service; }};
  test::load_commands(dispatcher);
  auto list = test::call_command(dispatcher, "codex_packages", json::object{});
  ASSERT_TRUE(list.ok);
  ASSERT_EQ(list.body.as_array().size(), 1u);
  EXPECT_EQ(list.body.at(0).at("name"), "Codex.zip");
  // A package found in the resource folder is reported with the source "bundled".
  EXPECT_EQ(list.body.at(0).at("source"), "bundled");
  r->refresh_loop->stop();
  runtime.shutdown();
}

// Sandbox runs may answer the file panel from the environment; a normal run never does.
TEST_F(SetupHookTest, ThePanelPresetCountsOnlyInSandboxMode) {
  Runtime runtime(1);
  for (bool sandbox : {true, false}) {
    SCOPED_TRACE(sandbox ? "sandbox" : "normal");
    SetupInput in;
    in.version = "2.0.0";
    Paths p = paths();
    p.sandbox = sandbox;
    in.paths = p;
    // In sandbox mode QIRO_TEST_CHOOSE_PATH answers the file panel, and in a normal run the
    // dialogs passed in deps answer it.
    in.env = env_of({{"QIRO_ORIGIN", site.origin()}, {"QIRO_TEST_CHOOSE_PATH", "/tmp/Codex.app"}});
    auto scripted = std::make_shared<test::ScriptedDialogs>();
    scripted->answer("/from/the/panel.app");
    ServiceDeps deps;
    deps.dialogs = scripted;
    auto r = setup(in, runtime, deps, {});
    ASSERT_TRUE(r.ok()) << r.error().message;
    auto answer = r->service->dialogs().choose_file({});
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer, sandbox ? "/tmp/Codex.app" : "/from/the/panel.app");
    r->refresh_loop->stop();
  }
  runtime.shutdown();
}

}  // namespace
}  // namespace qiro
