#include "commands/claude.h"

#include "base/fs.h"
#include "commands/account.h"
#include "commands/command_table.h"
#include "fakes/fake_catalog.h"
#include "fakes/fake_tokens.h"
#include "fakes/service_fixture.h"
#include "service/runtime.h"
#include "site/session.h"
#include "support/call_command.h"
#include "support/files.h"
#include "support/one_click_commands.h"
#include "support/service_state.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using test::FakeCatalog;
using test::FakeTokens;
using test::slurp;
using test::write_bytes;

class ClaudeCommandsTest : public test::SiteServiceTest {
 protected:
  ClaudeCommandsTest() {
    catalog.set_groups(json::object{{"default", json::object{{"desc", "默认"}}},
                                    {"vip", json::object{{"desc", "贵宾"}}}});
    catalog.set_group_models("default",
                             json::array{"gpt-5", "claude-sonnet-4-5", "claude-opus-4-1"});
    tokens.set_group_models("default", {"gpt-5", "claude-sonnet-4-5", "claude-opus-4-1"});
    tokens.set_group_models("vip", {"gpt-5"});
    start();
    deps.sleep = [](std::chrono::milliseconds) {};
    deps.cli_candidates = std::vector<fs::path>{dir / "claude-cli"};
  }

  void log_in() { ASSERT_TRUE(login(*service, "alice", "pw-alice").ok()); }

  fs::path settings() const { return dir / "claude-home/settings.json"; }
  json::object env() const {
    return parse_json(slurp(settings()))->as_object().at("env").as_object();
  }

  ClaudeStatus status() { return claude_status(*service, deps); }

  FakeCatalog catalog{site};
  FakeTokens tokens{site};
  ClaudeDeps deps;
};

TEST_F(ClaudeCommandsTest, SetupWritesTheSiteKeyAndTiersAndRecordsIt) {
  log_in();
  write_bytes(settings(), R"({"env":{"ANTHROPIC_API_KEY":"sk-ant-own"}})");
  auto r = claude_setup(*service, " default ", " claude-opus-4-1 ", deps);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->created_key);
  EXPECT_TRUE(r->backup_dir);
  EXPECT_FALSE(r->rebuilt);
  EXPECT_FALSE(r->cli_found);

  auto e = env();
  EXPECT_EQ(e.at("ANTHROPIC_BASE_URL"), json::value(site.origin()));
  ASSERT_EQ(tokens.tokens().size(), 1u);
  EXPECT_EQ(e.at("ANTHROPIC_AUTH_TOKEN"), json::value("sk-" + tokens.tokens()[0].key));
  EXPECT_EQ(e.at("ANTHROPIC_API_KEY"), json::value(""));
  EXPECT_EQ(e.at("ANTHROPIC_MODEL"), json::value("claude-opus-4-1"));
  EXPECT_EQ(e.at("ANTHROPIC_DEFAULT_OPUS_MODEL"), json::value("claude-opus-4-1"));
  EXPECT_EQ(e.at("ANTHROPIC_DEFAULT_SONNET_MODEL"), json::value("claude-sonnet-4-5"));
  EXPECT_EQ(e.at("ANTHROPIC_DEFAULT_HAIKU_MODEL"), json::value("claude-sonnet-4-5"));
  EXPECT_NE(log_lines().back().find("已写入 Claude Code 的配置"), std::string::npos);

  auto st = status();
  EXPECT_TRUE(st.managed);
  EXPECT_EQ(st.group, "default");
  EXPECT_EQ(st.model, "claude-opus-4-1");
  ASSERT_TRUE(st.key_hint);
  EXPECT_EQ(st.key_hint->substr(0, 3), "sk-");
  EXPECT_EQ(st.backup_dir, r->backup_dir);
  EXPECT_FALSE(st.other_account);
  EXPECT_NE(state_file_text().find("\"claude_applied\""), std::string::npos);

  // A second run reuses the key and keeps the first run's backup folder in the record.
  write_bytes(dir / "claude-cli", "");
  auto again = claude_setup(*service, "default", "claude-opus-4-1", deps);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->created_key);
  EXPECT_TRUE(again->cli_found);
  EXPECT_EQ(status().backup_dir, r->backup_dir);

  auto removed = claude_remove(*service, deps);
  ASSERT_TRUE(removed.ok());
  EXPECT_TRUE(*removed);
  EXPECT_EQ(slurp(settings()),
            "{\n  \"env\": {\n    \"ANTHROPIC_API_KEY\": \"sk-ant-own\"\n  }\n}\n");
  EXPECT_FALSE(status().managed);
  EXPECT_EQ(state_file_text().find("\"claude_applied\":{"), std::string::npos);
  EXPECT_NE(log_lines().back().find("已移除 Claude Code 里的 Qiro 配置"), std::string::npos);

  // Nothing of the launcher's left: removal answers false and writes nothing.
  auto twice = claude_remove(*service, deps);
  ASSERT_TRUE(twice.ok());
  EXPECT_FALSE(*twice);
}

TEST_F(ClaudeCommandsTest, SetupRefusals) {
  struct Case {
    const char* name;
    std::string group;
    std::string model;
    std::string_view code;
    std::string message;
  };
  const Case cases[] = {
      {"no group", "  ", "gpt-5", code::kInvalidInput, "请选择分组和模型。"},
      {"no model", "default", "", code::kInvalidInput, "请选择分组和模型。"},
      {"model too long", "default", std::string(121, 'm'), code::kInvalidInput,
       "请选择分组和模型。"},
      {"group not offered", "gone", "gpt-5", code::kNotFound, "所选分组当前不可用，请重新选择。"},
      {"model not offered", "vip", "claude-sonnet-4-5", code::kModelUnavailable,
       "所选分组不包含模型 claude-sonnet-4-5，请更换模型或分组。"},
  };
  auto r = claude_setup(*service, "default", "gpt-5", deps);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), app_error(code::kNeedLogin, "请先登录。"));
  log_in();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = claude_setup(*service, c.group, c.model, deps);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, c.code);
    EXPECT_EQ(refused.error().message, c.message);
  }
  EXPECT_FALSE(fs::exists(settings()));
  EXPECT_FALSE(fs::exists(app_home() / "claude-baseline.json"));
}

TEST_F(ClaudeCommandsTest, AnEndedSessionIsForgottenBySetup) {
  log_in();
  site.invalidate_sessions();
  auto r = claude_setup(*service, "default", "gpt-5", deps);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, code::kUnauthorized);
  EXPECT_FALSE(service->session().has_value());
}

TEST_F(ClaudeCommandsTest, StatusViews) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool managed;
    bool invalid;
    std::optional<std::string> other_url;
    std::optional<std::string> model;
    bool key_hint;
  };
  const std::string ours = site.origin();
  std::string upper = ours + "/V1/";
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const Case cases[] = {
      {"no file", std::nullopt, false, false, std::nullopt, std::nullopt, false},
      {"blank", " \n\t", false, false, std::nullopt, std::nullopt, false},
      {"byte-order mark only", "\xEF\xBB\xBF", false, false, std::nullopt, std::nullopt, false},
      {"an array", "[]", false, true, std::nullopt, std::nullopt, false},
      {"not UTF-8", "{\"a\":\"\xFF\"}", false, false, std::nullopt, std::nullopt, false},
      {"not UTF-8 and ours",
       R"({"env":{"ANTHROPIC_BASE_URL":")" + ours +
           "\",\"NOTE\":\"\xFF\",\"ANTHROPIC_MODEL\":\"m2\"}}",
       true, false, std::nullopt, "m2", false},
      {"ours in capitals with /v1/",
       R"({"env":{"ANTHROPIC_BASE_URL":")" + upper +
           R"(","ANTHROPIC_AUTH_TOKEN":"sk-abcdefgh1234","ANTHROPIC_MODEL":"m1"}})",
       true, false, std::nullopt, "m1", true},
      {"ours with a blank token",
       R"({"env":{"ANTHROPIC_BASE_URL":")" + ours + R"(","ANTHROPIC_AUTH_TOKEN":"   "}})", true,
       false, std::nullopt, std::nullopt, false},
      {"another relay", R"({"env":{"ANTHROPIC_BASE_URL":"https://other.example.net"}})", false,
       false, "https://other.example.net", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    fs::remove(settings(), ec);
    if (c.file) write_bytes(settings(), *c.file);
    auto st = status();
    EXPECT_EQ(st.managed, c.managed);
    EXPECT_EQ(st.invalid, c.invalid);
    EXPECT_EQ(st.other_url, c.other_url);
    EXPECT_EQ(st.model, c.model);
    EXPECT_EQ(st.key_hint.has_value(), c.key_hint);
    EXPECT_EQ(st.config_path, path_display_string(settings()));
    EXPECT_FALSE(st.group);
  }
}

// The key's tail read from the settings file is shown without bidirectional formatting
// characters: a right-to-left override in it can neither show nor turn the mask around.
TEST_F(ClaudeCommandsTest, TheKeyHintHoldsNoDirectionControls) {
  const struct {
    const char* token;
    const char* hint;
  } cases[] = {
      {"sk-abcdefgh12\u202E34", "sk-\u20261234"},
      {"sk-abcdefgh1234\u202E", "sk-\u20261234"},
      {"sk-abcdefgh\u2067123\u20694", "sk-\u20261234"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    write_bytes(settings(), R"({"env":{"ANTHROPIC_BASE_URL":")" + site.origin() +
                                R"(","ANTHROPIC_AUTH_TOKEN":")" + c.token + R"("}})");
    auto st = status();
    ASSERT_TRUE(st.managed);
    EXPECT_EQ(st.key_hint, c.hint);
  }
}

TEST_F(ClaudeCommandsTest, TheRecordCountsOnlyWhileItMatchesTheSettings) {
  write_bytes(settings(), R"({"env":{"ANTHROPIC_BASE_URL":")" + site.origin() +
                              R"(","ANTHROPIC_MODEL":"m1"}})");
  ClaudeApplied rec{site.origin(), kBobId, "vip", "m1", 3, 1700000000000, "/b/1"};
  test::with_state(*service, [&](ServiceState& s) { s.persisted.claude_applied = rec; });
  log_in();  // alice, while the record was made for bob

  auto st = status();
  EXPECT_EQ(st.group, "vip");
  EXPECT_EQ(st.applied_at, 1700000000000u);
  EXPECT_EQ(st.backup_dir, "/b/1");
  EXPECT_TRUE(st.other_account);

  rec.model = "m2";
  test::with_state(*service, [&](ServiceState& s) { s.persisted.claude_applied = rec; });
  st = status();
  EXPECT_FALSE(st.group);
  EXPECT_FALSE(st.applied_at);
  EXPECT_FALSE(st.backup_dir);
  EXPECT_FALSE(st.other_account);

  EXPECT_EQ(to_json(record_json(st)).substr(0, 12), R"({"cliPath":n)");
}

TEST_F(ClaudeCommandsTest, ModelListOfAGroup) {
  EXPECT_EQ(claude_models(*service, "default").error().code, code::kNeedLogin);
  log_in();
  auto list = claude_models(*service, "default");
  ASSERT_TRUE(list.ok());
  const json::array a = record_json(*list).as_array();
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0].at("id"), json::value("claude-opus-4-1"));
  EXPECT_EQ(a[1].at("id"), json::value("claude-sonnet-4-5"));
  EXPECT_EQ(a[1].at("recommended"), json::value(true));
  EXPECT_EQ(a[2].at("id"), json::value("gpt-5"));
  EXPECT_EQ(a[2].at("native"), json::value(false));
}

class ClaudeThroughTheTable : public ClaudeCommandsTest {
 protected:
  void SetUp() override {
    test::load_commands(dispatcher);
    log_in();
  }
  void TearDown() override { runtime.shutdown(); }
  CommandReply call(std::string name, json::value args = json::object{}) {
    return test::call_command(dispatcher, std::move(name), std::move(args));
  }

  Runtime runtime{1};
  Dispatcher dispatcher{runtime.blocking_executor(), [this] { return service; }};
};

TEST_F(ClaudeThroughTheTable, SettingsWithBrokenUtf8KeepTheUsersEntries) {
  const std::string bytes =
      "{\"permissions\":{\"allow\":[\"Bash(git:*)\"]},\"env\":{\"NOTE\":\"caf\xE9\"}}";
  write_bytes(settings(), bytes);
  auto before = call("claude_status");
  ASSERT_TRUE(before.ok);
  EXPECT_EQ(before.body.at("invalid"), false);

  auto r = call("claude_setup", json::object{{"group", "default"}, {"model", "claude-sonnet-4-5"}});
  ASSERT_TRUE(r.ok) << to_json(r.body);
  EXPECT_EQ(r.body.at("rebuilt"), false);
  ASSERT_TRUE(r.body.at("backupDir").is_string());
  EXPECT_EQ(
      slurp(fs::path(std::string(r.body.at("backupDir").as_string())) / "claude-settings.json"),
      bytes);
  auto now = parse_json(slurp(settings()))->as_object();
  EXPECT_EQ(to_json(now.at("permissions")), R"x({"allow":["Bash(git:*)"]})x");
  EXPECT_EQ(env().at("NOTE"), json::value("caf\xEF\xBF\xBD"));
  EXPECT_EQ(env().at("ANTHROPIC_MODEL"), json::value("claude-sonnet-4-5"));
  EXPECT_EQ(call("claude_status").body.at("managed"), true);
}

}  // namespace
}  // namespace qiro
