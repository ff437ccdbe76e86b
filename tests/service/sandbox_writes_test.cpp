// In sandbox mode every file the launcher writes for itself, for Codex or for Claude Code stays
// inside the sandbox folder: with one of them (or its folder) replaced by a link to something
// outside, the command as the front end calls it answers the guard's error (or, where the write
// is only a convenience, skips it) and nothing outside changes.

#include "base/fs.h"
#include "base/secret_store.h"
#include "commands/command_table.h"
#include "commands/one_click.h"
#include "fakes/fake_catalog.h"
#include "fakes/fake_codex.h"
#include "fakes/fake_release_store.h"
#include "fakes/fake_tokens.h"
#include "fakes/fake_wallet.h"
#include "fakes/service_fixture.h"
#include "provision/model_catalog.h"
#include "service/runtime.h"
#include "support/call_command.h"
#include "support/files.h"
#include "support/one_click_commands.h"
#include "support/service_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using test::FakeCatalog;
using test::FakeTokens;

constexpr const char* kEngineList =
    R"({"models":[{"slug":"gpt-5","display_name":"GPT-5","visibility":"list"}]})";

// Every file under the folder (or the file itself) with its bytes; links are not followed.
std::map<std::string, std::string> snapshot(const fs::path& p) {
  std::map<std::string, std::string> out;
  if (fs::is_regular_file(p)) {
    out[p.string()] = test::slurp(p);
    return out;
  }
  for (const auto& e : fs::recursive_directory_iterator(p)) {
    out[e.path().string()] = e.is_regular_file() ? test::slurp(e.path()) : "<folder>";
  }
  return out;
}

class SandboxWrites;

struct Case {
  const char* what;
  const char* link;  // in the sandbox folder, replaced by a link to the outside target
  bool folder;       // the outside target is a folder (else a file)
  std::function<CommandReply(SandboxWrites&)> act;
  // The answer's code; empty: the command succeeds (the guarded write is only a convenience).
  std::string code;
  std::function<void(SandboxWrites&)> arrange = nullptr;
  std::function<void(SandboxWrites&)> check = nullptr;  // more to see after the command
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

class SandboxWrites : public test::SiteServiceTest, public ::testing::WithParamInterface<Case> {
 public:
  void SetUp() override {
    catalog.set_groups(json::object{{"default", json::object{{"desc", "默认分组"}}}});
    catalog.set_group_models("default", json::array{"gpt-5", "claude-sonnet-4-5"});
    tokens.set_group_models("default", {"gpt-5", "claude-sonnet-4-5"});
    app.set_engine(test::EngineMode::Json, kEngineList);

    // The file secret store of the real set-up (the system store is never used in sandbox mode).
    ServiceConfig c = config();
    c.secret_store = make_secret_store(paths());
    c.release_base = store.base();
    store.publish("26.2", "Codex-26.2.zip", "package bytes");
    ServiceDeps deps;
    deps.events = events;
    deps.clock = clock;
    deps.opener = opener;
    deps.tasks = runtime.blocking_executor();
    deps.io = runtime.io_executor();
    auto made = LauncherService::create(std::move(c), deps);
    ASSERT_TRUE(made.ok()) << made.error().message;
    service = made.value();
    test::with_state(*service,
                     [&](ServiceState& s) { s.persisted.codex_app_path = app.path().string(); });

    CommandDeps commands;
    commands.one_click = OneClickDeps{};
    commands.one_click.codex.tools = tools.paths();
    test::load_commands(dispatcher, std::move(commands));
  }

  void TearDown() override { runtime.shutdown(); }

  fs::path sandbox() const { return dir.path(); }

  CommandReply call(std::string name, json::value args = json::object{}) {
    return test::call_command(dispatcher, std::move(name), std::move(args));
  }

  CommandReply log_in() {
    return call("login", json::object{{"username", "alice"}, {"password", "pw-alice"}});
  }

  CommandReply one_click_gpt() {
    auto in = log_in();
    if (!in.ok) return in;
    return call("one_click", json::object{{"input", json::object{{"group", "default"},
                                                                 {"model", "gpt-5"},
                                                                 {"effort", "high"},
                                                                 {"chinese", true}}}});
  }

  Runtime runtime{2};
  Dispatcher dispatcher{runtime.blocking_executor(), [this] { return service; }};
  FakeCatalog catalog{site};
  FakeTokens tokens{site};
  test::FakeTools tools{dir / "tools"};
  test::FakeCodexApp app{dir / "apps/ChatGPT.app", "26.1"};
  test::FakeWallet wallet{site};
  test::FakeReleaseStore store;
};

TEST_P(SandboxWrites, NothingOutsideTheSandboxChanges) {
  const Case& c = GetParam();
  test::TempDir outside;
  const fs::path target = outside / "target";
  if (c.folder) {
    fs::create_directories(target);
    test::write_bytes(target / "theirs.txt", "not the launcher's");
  } else {
    test::write_bytes(target, "the user's own bytes\n");
  }
  const fs::path link = dir / c.link;
  fs::create_directories(link.parent_path());
  fs::remove_all(link);
  if (c.folder) {
    fs::create_directory_symlink(target, link);
  } else {
    fs::create_symlink(target, link);
  }
  if (c.arrange) c.arrange(*this);
  const auto before = snapshot(target);

  CommandReply r = c.act(*this);

  if (c.code.empty()) {
    EXPECT_TRUE(r.ok) << to_json(r.body);
  } else {
    ASSERT_FALSE(r.ok) << to_json(r.body);
    EXPECT_EQ(r.body.at("code"), json::value(c.code)) << to_json(r.body);
  }
  EXPECT_EQ(snapshot(target), before);
  EXPECT_TRUE(fs::is_symlink(link));
  if (c.check) c.check(*this);
}

INSTANTIATE_TEST_SUITE_P(
    Sandbox, SandboxWrites,
    ::testing::Values(
        Case{"secret store folder", "app-home/secrets", true,
             [](SandboxWrites& t) { return t.log_in(); }, "sandbox_guard"},
        // Marking announcements seen answers null even when the state cannot be saved.
        Case{"state.json", "app-home/state.json", false,
             [](SandboxWrites& t) {
               return t.call("mark_announcements_seen",
                             json::object{{"ids", json::array{"notice-1"}}});
             },
             ""},
        // The log never disturbs the action it logs: the failed login is answered as ever.
        Case{"launcher log folder", "app-home/logs", true,
             [](SandboxWrites& t) {
               return t.call("login", json::object{{"username", "alice"}, {"password", "wrong"}});
             },
             "server"},
        // The engine's list is a convenience: one-click goes on without the cache, or without
        // asking the engine at all when its home would be outside.
        Case{"engine list cache folder", "app-home/cache", true,
             [](SandboxWrites& t) { return t.one_click_gpt(); }, ""},
        Case{"engine home", "app-home/engine-probe", true,
             [](SandboxWrites& t) { return t.one_click_gpt(); }, "", nullptr,
             [](SandboxWrites& t) { EXPECT_TRUE(t.app.engine_runs().empty()); }},
        Case{"payment page folder", "app-home/pay", true,
             [](SandboxWrites& t) {
               auto in = t.log_in();
               if (!in.ok) return in;
               return t.call("topup_pay", json::object{{"amount", 10}, {"method", "alipay"}});
             },
             "sandbox_guard"},
        Case{"download folder", "app-home/downloads.noindex", true,
             [](SandboxWrites& t) { return t.call("download_codex"); }, "sandbox_guard"},
        Case{"partial download", "app-home/downloads.noindex/Codex-26.2.zip.part", false,
             [](SandboxWrites& t) { return t.call("download_codex"); }, "sandbox_guard"},
        Case{"install staging folder", "app-home/install-staging.noindex", true,
             [](SandboxWrites& t) {
               test::write_bytes(t.sandbox() / "Codex.zip", "package bytes");
               return t.call("install_codex",
                             json::object{{"path", (t.sandbox() / "Codex.zip").string()}});
             },
             "sandbox_guard"},
        Case{"model catalog", "codex-home/qiro-model-catalog.json", false,
             [](SandboxWrites& t) { return t.one_click_gpt(); }, "sandbox_guard"},
        Case{"backups folder", "app-home/backups", true,
             [](SandboxWrites& t) { return t.one_click_gpt(); }, "sandbox_guard",
             [](SandboxWrites& t) {
               test::write_bytes(t.sandbox() / "codex-home/config.toml", "model = \"o3\"\n");
             }},
        Case{"Codex baseline", "app-home/baseline.json", false,
             [](SandboxWrites& t) { return t.one_click_gpt(); }, "sandbox_guard"},
        Case{"Claude Code baseline", "app-home/claude-baseline.json", false,
             [](SandboxWrites& t) {
               auto in = t.log_in();
               if (!in.ok) return in;
               return t.call("claude_setup",
                             json::object{{"group", "default"}, {"model", "claude-sonnet-4-5"}});
             },
             "sandbox_guard"},
        Case{"Claude Code settings", "claude-home/settings.json", false,
             [](SandboxWrites& t) {
               auto in = t.log_in();
               if (!in.ok) return in;
               return t.call("claude_setup",
                             json::object{{"group", "default"}, {"model", "claude-sonnet-4-5"}});
             },
             "sandbox_guard"}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name;
      for (char ch : std::string(info.param.what)) {
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      }
      return name;
    });

}  // namespace
}  // namespace qiro
