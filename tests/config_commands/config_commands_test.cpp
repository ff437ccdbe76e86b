/*
 * Runs the configuration commands by name through the real dispatcher on the site service fixture,
 * then checks the reply body, the files under the Codex home and the app home, the persisted
 * state, the fake opener and the log. apply_ours writes the launcher's own configuration and
 * records it as applied, which is the state that switch_official undoes. The other tests start
 * from a file the launcher did not write, or from no file at all, to show that those cases are
 * left alone or reported.
 */
#include "commands/command_table.h"
#include "service/codex_state.h"
#include "support/call_command.h"
#include "support/files.h"
#include "support/one_click_commands.h"
#include "support/service_state.h"

#include "config/codex_edit.h"
#include "fakes/service_fixture.h"
#include "service/runtime.h"

#include <gtest/gtest.h>

#include <future>

namespace qiro {
namespace {

namespace fs = std::filesystem;

class ConfigCommandsTest : public test::SiteServiceTest {
 protected:
  // The service is started on the runtime's blocking executor, the same executor the dispatcher is
  // built on, and the command table is loaded after that.
  void SetUp() override {
    start(runtime.blocking_executor());
    test::load_commands(dispatcher);
  }
  // Shuts the runtime down before the fixture's members are destroyed.
  void TearDown() override { runtime.shutdown(); }

  CommandReply call(std::string name) { return test::call_command(dispatcher, std::move(name)); }

  fs::path config() const { return paths().codex_home / "config.toml"; }

  // Writes the configuration with apply_codex_config, then sets persisted.applied to the site's
  // origin and the same model, so the commands see this file as the launcher's own set-up.
  void apply_ours() {
    CodexConfigInput in;
    in.base_url = "https://relay.example/v1";
    in.key = "sk-test12345678";
    in.model = "gpt-5-codex";
    auto r = apply_codex_config(paths(), in);
    ASSERT_TRUE(r.ok()) << r.error().message;
    Applied applied;
    applied.origin = site.origin();
    applied.model = "gpt-5-codex";
    test::with_state(*service, [&](ServiceState& st) { st.persisted.applied = applied; });
  }

  // A single-thread runtime. The dispatcher reads the service through the lambda each time it runs
  // a command.
  Runtime runtime{1};
  Dispatcher dispatcher{runtime.blocking_executor(), [this] { return service; }};
};

// The clock is fixed so that config_changed_at can be compared exactly. The same number must also
// appear in the state file, and a state event must be emitted.
TEST_F(ConfigCommandsTest, SwitchOfficialForgetsTheAppliedConfiguration) {
  apply_ours();
  clock->set_millis(1'800'000'000'000ULL);
  CommandReply r = call("switch_official");
  ASSERT_TRUE(r.ok) << json::serialize(r.body);
  ASSERT_TRUE(r.body.as_object().at("backupDir").is_string());
  EXPECT_TRUE(fs::is_directory(std::string(r.body.as_object().at("backupDir").as_string())));
  {
    const auto persisted = service->persisted();
    EXPECT_FALSE(persisted.applied);
    EXPECT_EQ(persisted.config_changed_at, 1'800'000'000'000ULL);
  }
  EXPECT_NE(state_file_text().find("1800000000000"), std::string::npos);
  EXPECT_FALSE(state_events().empty());
}

// A file the launcher did not write is left untouched: backupDir is null and no change time is
// recorded.
TEST_F(ConfigCommandsTest, SwitchOfficialOnAForeignFileWritesNothing) {
  fs::create_directories(paths().codex_home);
  std::ofstream(config()) << "model = \"o3\"\n";
  CommandReply r = call("switch_official");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.body.as_object().at("backupDir").is_null());
  EXPECT_FALSE(service->persisted().config_changed_at);
}

TEST_F(ConfigCommandsTest, SwitchOfficialLeavesAFileThatOnlyNamesTheProvider) {
  // The launcher's provider name without its address and key is not the launcher's set-up.
  const std::string texts[] = {
      "model_provider = \"qiro\"\nmodel = \"o3\"\n",
      "model_provider = \"qiro\"\n[model_providers.qiro]\nbase_url = \"https://x.example/v1\"\n",
      "model_provider = \"qiro\"\n[model_providers.qiro]\nexperimental_bearer_token = 5\n"
      "base_url = \"https://x.example/v1\"\n",
  };
  fs::create_directories(paths().codex_home);
  // Each text is written in turn and must come back byte for byte. No backups folder may be
  // created by any of them.
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    test::write_bytes(config(), text);
    CommandReply r = call("switch_official");
    ASSERT_TRUE(r.ok) << json::serialize(r.body);
    EXPECT_TRUE(r.body.as_object().at("backupDir").is_null());
    EXPECT_EQ(test::slurp(config()), text);
  }
  EXPECT_FALSE(fs::exists(app_home() / "backups"));
}

TEST_F(ConfigCommandsTest, SwitchOfficialFailureIsLogged) {
  // A directory in place of the file makes reading fail with code io. The test then looks for a
  // log line with the command's label and that code.
  fs::create_directories(config());  // unreadable as a file
  CommandReply r = call("switch_official");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.body.as_object().at("code"), "io");
  bool logged = false;
  for (const auto& line : log_lines())
    logged |= line.find("切换官方登录 失败 [io]") != std::string::npos;
  EXPECT_TRUE(logged);
}

// Before any configuration exists, the command fails with not_found and opens nothing. After
// apply_ours it opens the file's path. With the opener set to fail, it returns the error message.
TEST_F(ConfigCommandsTest, OpenConfigFile) {
  CommandReply missing = call("open_config_file");
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.body.as_object().at("code"), "not_found");
  EXPECT_EQ(missing.body.as_object().at("message"), "还没有配置文件，请先完成一键配置。");
  EXPECT_TRUE(opener->opened().empty());

  apply_ours();
  ASSERT_TRUE(call("open_config_file").ok);
  EXPECT_EQ(opener->opened(), std::vector<std::string>{config().string()});

  opener->set_fail(true);
  CommandReply failed = call("open_config_file");
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.body.as_object().at("message"), "打不开配置文件。");
}

// Each folder exists before the opener is asked to open it, and the opener records the paths in
// call order.
TEST_F(ConfigCommandsTest, OpenFoldersCreatesThemFirst) {
  ASSERT_TRUE(call("open_backups").ok);
  ASSERT_TRUE(call("open_logs").ok);
  EXPECT_TRUE(fs::is_directory(app_home() / "backups"));
  EXPECT_TRUE(fs::is_directory(app_home() / "logs"));
  EXPECT_EQ(opener->opened(), (std::vector<std::string>{(app_home() / "backups").string(),
                                                        (app_home() / "logs").string()}));
  opener->set_fail(true);
  CommandReply failed = call("open_logs");
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.body.as_object().at("message"), "打不开这个文件夹。");
}

// Setting catalog_path makes the applied configuration refer to a catalog file. move_model_catalog
// must then record the clock's time as config_changed_at.
TEST_F(ConfigCommandsTest, CatalogTidyMarksARestartWhenItDropsTheEntry) {
  CodexConfigInput in;
  in.base_url = "https://relay.example/v1";
  in.key = "sk-test12345678";
  in.model = "gpt-5-codex";
  in.catalog_path = (paths().codex_home / "qiro-model-catalog.json").string();
  ASSERT_TRUE(apply_codex_config(paths(), in).ok());
  clock->set_millis(1'900'000'000'000ULL);
  move_model_catalog(*service);
  EXPECT_EQ(service->persisted().config_changed_at, 1'900'000'000'000ULL);
}

}  // namespace
}  // namespace qiro
