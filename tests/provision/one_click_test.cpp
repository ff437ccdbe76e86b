/*
 * Tests OneClickRunner directly, with fakes for the site's groups and tokens and injected hooks
 * for starting the bridge, syncing the tray and waiting. Each run is judged by its
 * provision-progress events, reduced to step/state:note strings, and by the persisted applied
 * record and prefs. The written config.toml and the log lines are checked as well. Cases cover a
 * native model and its repeat, a bridged model, engine catalogs and their cache, and baseline
 * restore. A table of failures, sessions that change mid-run, overlapping runs and input parsing
 * are covered too.
 */
#include "provision/one_click.h"
#include "commands/command_table.h"
#include "commands/one_click.h"

#include "base/fs.h"
#include "commands/account.h"
#include "config/codex_config.h"
#include "config/codex_edit.h"
#include "config/codex_restore.h"
#include "fakes/fake_catalog.h"
#include "fakes/fake_codex.h"
#include "fakes/fake_tokens.h"
#include "fakes/service_fixture.h"
#include "provision/model_catalog.h"
#include "service/session_state.h"
#include "service/state_view.h"
#include "site/session.h"
#include "site/site_request.h"
#include "support/service_state.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <regex>
#include <thread>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeCatalog;
using test::FakeCodexApp;
using test::FakeSite;
using test::FakeTokens;
using test::FakeTools;
using test::Reply;

// What the fake start_bridge returns. Its port differs from the 17863 that one test writes into
// config.toml, so the two URLs can be told apart.
constexpr const char* kBridgeUrl = "http://127.0.0.1:17999/v1";
constexpr const char* kEngineList =
    R"({"models":[{"slug":"gpt-5","display_name":"GPT-5","visibility":"list"}]})";

// Builds the input with group default unless given, and with the chinese flag set.
OneClickInput input(std::string model, ReasoningEffort effort = ReasoningEffort::High,
                    std::string group = "default") {
  return {std::move(group), std::move(model), effort, true};
}

class OneClickTest : public test::SiteServiceTest {
 protected:
  OneClickTest() {
    catalog.set_groups(json::object{{"default", json::object{{"desc", "默认"}}},
                                    {"vip", json::object{{"desc", "贵宾"}}}});
    tokens.set_group_models("default", {"gpt-5", "claude-sonnet-4-5", "o3"});
    tokens.set_group_models("vip", {"gpt-5"});
    ServiceDeps deps;
    deps.events = events;
    deps.clock = clock;
    auto c = config();
    c.codex_app_override = std::vector<fs::path>{};  // only a chosen app is found
    service = LauncherService::create(c, deps).value();
    EXPECT_TRUE(login(*service, "alice", "pw-alice").ok());
    // Events from the login are dropped, so each test counts only its own.
    events->clear();
  }

  // Fresh hooks on each call: waits return at once, start_bridge records the preferred port and
  // fails while bridge_fails is set, and sync_tray counts its calls.
  OneClickDeps deps() {
    OneClickDeps d;
    d.codex.tools = tools.paths();
    d.engine.deadline = 2s;
    d.sleep = [](std::chrono::milliseconds) {};
    d.start_bridge = [this](LauncherService&,
                            std::optional<std::uint16_t> preferred) -> Result<std::string> {
      // Recorded on every call, so an empty list shows the bridge was never requested.
      bridge_preferred.push_back(preferred);
      if (bridge_fails) return app_error(code::kIo, "端口都被占用了");
      return std::string(kBridgeUrl);
    };
    d.sync_tray = [this](LauncherService&) { ++tray_syncs; };
    return d;
  }

  // A new runner for each run, so only the service's state links one run to the next.
  Result<OneClickResult> run(const OneClickInput& in) {
    OneClickRunner runner(deps());
    return runner.run(*service, in);
  }

  // "step/state" or "step/state:note" of each "provision-progress", in order.
  std::vector<std::string> progress() const {
    std::vector<std::string> out;
    for (const auto& [name, payload] : events->events()) {
      if (name != "provision-progress") continue;
      const auto& o = payload.as_object();
      std::string s =
          std::string(o.at("step").as_string()) + "/" + std::string(o.at("state").as_string());
      if (!o.at("note").is_null()) s += ":" + std::string(o.at("note").as_string());
      // Verify's note is its duration, so the number is masked: "verify/done:37 ms" becomes
      // "verify/done:N ms".
      out.push_back(std::regex_replace(s, std::regex("^verify/done:\\d+ ms$"), "verify/done:N ms"));
    }
    return out;
  }

  fs::path config_file() const { return dir.path() / "codex-home" / "config.toml"; }
  CodexConfigSummary summary() const {
    return read_codex_config_summary(dir.path() / "codex-home");
  }

  FakeCatalog catalog{site};
  FakeTokens tokens{site};
  FakeTools tools{dir / "tools"};
  // Preferred ports passed to start_bridge, in call order.
  std::vector<std::optional<std::uint16_t>> bridge_preferred;
  // Set by a test or a failure row to make start_bridge fail.
  bool bridge_fails = false;
  int tray_syncs = 0;
};

TEST_F(OneClickTest, GptModelEndToEndAndAnIdenticalSecondRun) {
  // An existing config.toml makes the run back up the original, hence backup_dir and the backup
  // note on the config step.
  ASSERT_TRUE(write_atomic(config_file(), "model = \"o3\"\n").ok());
  auto first = run(input("gpt-5", ReasoningEffort::XHigh));
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_TRUE(first->created_key);
  ASSERT_TRUE(first->backup_dir);
  EXPECT_FALSE(first->via_bridge);
  EXPECT_EQ(progress(), (std::vector<std::string>{"key/doing", "key/done:已创建", "verify/doing",
                                                  "verify/done:N ms", "config/doing",
                                                  "config/done:已备份原配置"}));
  auto s = summary();
  EXPECT_TRUE(s.ours);
  EXPECT_EQ(s.base_url, site.origin() + "/v1");
  EXPECT_EQ(s.model, "gpt-5");
  EXPECT_EQ(s.effort, ReasoningEffort::XHigh);  // a native GPT model keeps xhigh
  // The site serves gpt-5 directly, so start_bridge is never called.
  EXPECT_TRUE(bridge_preferred.empty());
  EXPECT_EQ(tray_syncs, 1);
  EXPECT_EQ(state_events().size(), 1u);

  auto persisted = service->persisted();
  ASSERT_TRUE(persisted.applied);
  EXPECT_EQ(persisted.applied->model, "gpt-5");
  EXPECT_EQ(persisted.applied->effort, ReasoningEffort::XHigh);
  // The applied record names the key just created, the fake clock's current time and the backup
  // folder.
  EXPECT_EQ(persisted.applied->token_id, tokens.tokens().at(0).id);
  EXPECT_EQ(persisted.applied->applied_at, clock->now_millis());
  EXPECT_EQ(persisted.applied->backup_dir, first->backup_dir);
  EXPECT_EQ(persisted.config_changed_at, clock->now_millis());
  // Prefs are keyed by site origin and user id, and they keep the chosen group, model, effort and
  // flag.
  EXPECT_EQ(persisted.prefs.at(prefs_key(site.origin(), kAliceId)),
            (Prefs{"default", "gpt-5", ReasoningEffort::XHigh, true}));
  EXPECT_NE(state_file_text().find("\"gpt-5\""), std::string::npos);

  // The same again: the key is reused, the file is left alone, the earlier backup is kept.
  auto text_before = read_file(config_file()).value();
  events->clear();
  // config_changed_at is cleared and the clock moved on 5 s, so the second run shows which stamps
  // it sets.
  test::with_state(*service, [](ServiceState& st) { st.persisted.config_changed_at.reset(); });
  clock->advance(5s);
  auto second = run(input("gpt-5", ReasoningEffort::XHigh));
  ASSERT_TRUE(second.ok()) << second.error().message;
  // No key created, no backup, no bridge.
  EXPECT_EQ(*second, (OneClickResult{false, std::nullopt, false}));
  EXPECT_EQ(progress(),
            (std::vector<std::string>{"key/doing", "key/done:已复用", "verify/doing",
                                      "verify/done:N ms", "config/doing", "config/done:无需改动"}));
  EXPECT_EQ(read_file(config_file()).value(), text_before);
  EXPECT_EQ(tokens.creates(), 1);
  persisted = service->persisted();
  EXPECT_EQ(persisted.applied->backup_dir, first->backup_dir);
  // applied_at moves to the new time while backup_dir stays the first run's; config_changed_at
  // stays unset because the file did not change.
  EXPECT_EQ(persisted.applied->applied_at, clock->now_millis());
  EXPECT_FALSE(persisted.config_changed_at);
}

TEST_F(OneClickTest, ClaudeModelGoesThroughTheBridge) {
  // A bridge port written earlier is preferred.
  ASSERT_TRUE(run(input("gpt-5")).ok());
  auto text = read_file(config_file()).value();
  auto pos = text.find(site.origin() + "/v1");
  ASSERT_NE(pos, std::string::npos);
  text.replace(pos, site.origin().size() + 3, "http://127.0.0.1:17863/v1");
  ASSERT_TRUE(write_atomic(config_file(), text).ok());

  auto r = run(input("claude-sonnet-4-5", ReasoningEffort::XHigh));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->via_bridge);
  // Only the bridged run calls start_bridge, and it prefers the port read from the existing base
  // URL.
  EXPECT_EQ(bridge_preferred, (std::vector<std::optional<std::uint16_t>>{17863}));
  auto s = summary();
  EXPECT_EQ(s.base_url, kBridgeUrl);
  EXPECT_EQ(s.model, "claude-sonnet-4-5");
  EXPECT_EQ(s.effort, ReasoningEffort::High);  // xhigh only for native GPT models
  auto persisted = service->persisted();
  // The file gets high, while the record keeps the xhigh that was chosen.
  EXPECT_EQ(persisted.applied->effort, ReasoningEffort::XHigh);
}

TEST_F(OneClickTest, CatalogFromTheEngineOfTheChosenApp) {
  // Version 26.1 goes into the name of the cache file that stores the engine list.
  FakeCodexApp app(dir / "apps/ChatGPT.app", "26.1");
  app.set_engine(test::EngineMode::Json, kEngineList);
  test::with_state(*service,
                   [&](ServiceState& s) { s.persisted.codex_app_path = app.path().string(); });
  ASSERT_TRUE(run(input("gpt-5")).ok());
  auto catalog_file = dir.path() / "codex-home" / kModelCatalogFile;
  ASSERT_TRUE(fs::exists(catalog_file));
  EXPECT_NE(read_file(config_file()).value().find("qiro-model-catalog.json"), std::string::npos);
  // The engine list is cached in the app home, under a name that carries the app version.
  EXPECT_TRUE(fs::exists(app_home() / "cache/bundled-models-26.1.json"));

  // No app: config.toml is still written, without a catalog.
  test::TempDir other;
  fs::remove(catalog_file);
  // With no chosen app and the override list empty, no engine is found.
  test::with_state(*service, [&](ServiceState& s) { s.persisted.codex_app_path.reset(); });
  ASSERT_TRUE(run(input("o3")).ok());
  // No catalog is written, yet the config step still succeeds with model o3.
  EXPECT_FALSE(fs::exists(catalog_file));
  EXPECT_EQ(summary().model, "o3");
}

TEST_F(OneClickTest, AnAppWithoutAVersionHasItsListCachedToo) {
  // An app with no version: the version part of the cache name is left empty.
  FakeCodexApp app(dir / "apps/ChatGPT.app", std::nullopt);
  app.set_engine(test::EngineMode::Json, kEngineList);
  test::with_state(*service,
                   [&](ServiceState& s) { s.persisted.codex_app_path = app.path().string(); });
  ASSERT_TRUE(run(input("gpt-5")).ok());
  EXPECT_EQ(read_file(app_home() / "cache/bundled-models-.json").value_or(""), kEngineList);
  EXPECT_TRUE(fs::exists(dir.path() / "codex-home" / kModelCatalogFile));
  ASSERT_TRUE(run(input("o3")).ok());
  // The engine ran once; the o3 run found the cached list under the same name.
  EXPECT_EQ(app.engine_runs().size(), 1u);  // the second run read the cache
}

TEST_F(OneClickTest, AFileAlreadyOursWithoutABaselineRecordsNothingToRestore) {
  // Set up by the launcher earlier, the baseline since lost: the values in the file are the
  // launcher's own, so none of them may come back when switching to the official login.
  ASSERT_TRUE(write_atomic(config_file(),
                           "model_provider = \"qiro\"\nmodel = \"o3\"\nreview_model = \"o3\"\n"
                           "model_reasoning_effort = \"low\"\n\n[model_providers.qiro]\n"
                           "name = \"Qiro\"\nbase_url = \"https://old.example/v1\"\n"
                           "experimental_bearer_token = \"sk-old12345678\"\n")
                  .ok());
  ASSERT_TRUE(summary().ours);
  ASSERT_TRUE(run(input("gpt-5")).ok());
  // The recorded baseline has no root values, so switching back has nothing of the launcher's to
  // restore.
  auto baseline = read_baseline(app_home());
  ASSERT_TRUE(baseline);
  EXPECT_TRUE(baseline->root.empty());

  ASSERT_TRUE(switch_official_config(paths()).ok());
  auto text = read_file(config_file()).value();
  for (const char* gone :
       {"model_provider", "model =", "review_model", "model_reasoning_effort", "qiro"}) {
    EXPECT_EQ(text.find(gone), std::string::npos) << gone << " in\n" << text;
  }
}

// Each row sets up one failure and checks the error code, the progress lines up to the failing
// step and a log line with the code. It also checks that the failed run still sends one state
// event and stores no applied record and no prefs.
TEST_F(OneClickTest, FailureRowsTable) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    OneClickInput in;
    AppError error;
    std::vector<std::string> progress;
  };
  const std::string group_gone = "所选分组当前不可用，请重新选择。";
  // Rows in step order. A missing session fails before any step. Group and key faults fail at key,
  // and Default, which differs from default only in case, counts as a group that is gone. Probe,
  // model and bridge faults fail at verify, and a write error fails at config.
  std::vector<Case> cases = {
      {"no session",
       [this] { service->clear_session(); },
       input("gpt-5"),
       app_error("need_login", "请先登录。"),
       {}},
      {"groups fetch fails",
       [this] { site.server().script_once("GET", "/api/user/self/groups", FakeSite::html(502)); },
       input("gpt-5"),
       app_error("server", "网站暂时出了点问题，请稍后重试。"),
       {"key/doing", "key/fail:网站暂时出了点问题，请稍后重试。"}},
      {"group not offered",
       [] {},
       input("gpt-5", ReasoningEffort::High, "Default"),
       app_error("not_found", group_gone),
       {"key/doing", "key/fail:" + group_gone}},
      {"key creation refused",
       [this] { tokens.refuse_next_create("分组已停用"); },
       input("gpt-5"),
       app_error("server", "分组已停用"),
       {"key/doing", "key/fail:分组已停用"}},
      {"key probe keeps failing",
       [this] { tokens.reject_next_probes(3); },
       input("gpt-5"),
       app_error("key_invalid", "这个密钥已经不能用了（可能被删除、停用或过期）。"),
       {"key/doing", "key/done:已创建", "verify/doing",
        "verify/fail:这个密钥已经不能用了（可能被删除、停用或过期）。"}},
      {"model not in the key's list",
       [] {},
       input("gpt-4o"),
       app_error("model_unavailable", "所选分组不包含模型 gpt-4o，请更换模型或分组。"),
       {"key/doing", "key/done:已创建", "verify/doing",
        "verify/fail:所选分组不包含模型 gpt-4o，请更换模型或分组。"}},
      {"bridge needed but not running",
       [this] { bridge_fails = true; },
       input("claude-sonnet-4-5"),
       app_error("model_unavailable",
                 "本机转换服务未启动，暂时无法在 Codex 中使用 claude-sonnet-4-5。请重新打开 Qiro "
                 "后重试。"),
       {"key/doing", "key/done:已创建", "verify/doing",
        "verify/fail:本机转换服务未启动，暂时无法在 Codex 中使用 claude-sonnet-4-5。请重新打开 "
        "Qiro 后重试。"}},
      {"config.toml unwritable",
       [this] { fs::create_directories(config_file()); },
       input("gpt-5"),
       app_error("io", ""),
       {"key/doing", "key/done:已创建", "verify/doing", "verify/done:N ms", "config/doing",
        "config/fail:"}},
  };
  for (auto& c : cases) {
    // A fresh account state for each row.
    fs::remove_all(dir.path() / "codex-home");
    // With every token removed, each row that gets past the key step creates a new key.
    for (const auto& tok : tokens.tokens()) tokens.remove(tok.id);
    test::with_state(*service, [](ServiceState& s) {
      s.persisted.applied.reset();
      s.persisted.prefs.clear();
    });
    // The no session row clears the session, so the rows after it log in again.
    if (!service->session().has_value()) {
      ASSERT_TRUE(login(*service, "alice", "pw-alice").ok());
    }
    bridge_fails = false;
    c.arrange();
    // Events from the reset are dropped, and the log length is taken, so only this row's events
    // and lines are checked.
    events->clear();
    auto lines_before = log_lines().size();

    auto r = run(c.in);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error().code, c.error.code) << c.what;
    // An empty expected message means only the code is compared; the io row leaves its message
    // out.
    if (!c.error.message.empty()) {
      EXPECT_EQ(r.error().message, c.error.message) << c.what;
    }
    auto got = progress();
    // The config failure note is not compared, so the last line is cut to 12 characters, the
    // length of "config/fail:".
    if (!got.empty() && c.progress.back() == "config/fail:") got.back() = got.back().substr(0, 12);
    EXPECT_EQ(got, c.progress) << c.what;
    EXPECT_EQ(state_events().size(), 1u) << c.what;
    auto persisted = service->persisted();
    EXPECT_FALSE(persisted.applied) << c.what;
    EXPECT_TRUE(persisted.prefs.empty()) << c.what;
    auto lines = log_lines();
    ASSERT_GT(lines.size(), lines_before) << c.what;
    EXPECT_NE(lines.back().find("一键配置 失败 [" + c.error.code + "]"), std::string::npos)
        << c.what << ": " << lines.back();
    // A failed bridge start is logged with its own code and message, besides the run's failure
    // line.
    if (std::string(c.what) == "bridge needed but not running") {
      bool logged = std::any_of(lines.begin() + lines_before, lines.end(), [](const auto& l) {
        return l.find("本机转换服务启动失败 [io] 端口都被占用了") != std::string::npos;
      });
      EXPECT_TRUE(logged);
    }
    if (std::string(c.what) == "model not in the key's list") {
      // A failed model check stops the run before anything is written to the Codex home.
      EXPECT_FALSE(fs::exists(config_file()));
      EXPECT_FALSE(fs::exists(dir.path() / "codex-home" / kModelCatalogFile));
    }
  }
}

// With CODEX_HOME set to this test's Codex home, the guard refuses the run before the key step: no
// progress, no key created, one state event.
TEST_F(OneClickTest, RefusedFolderSendsNoProgress) {
  test::ScopedEnv real("CODEX_HOME", (dir.path() / "codex-home").c_str());
  auto r = run(input("gpt-5"));
  EXPECT_EQ(r.error().code, "sandbox_guard");
  EXPECT_TRUE(progress().empty());
  EXPECT_EQ(state_events().size(), 1u);
  EXPECT_EQ(tokens.creates(), 0);
}

// A session the site rejects is cleared before the state event goes out, so that single event
// already shows loggedIn false.
TEST_F(OneClickTest, UnauthorizedClearsTheSessionBeforeTheStateEvent) {
  site.invalidate_sessions();
  auto r = run(input("gpt-5"));
  EXPECT_EQ(r.error().code, "unauthorized");
  EXPECT_FALSE(service->session().has_value());
  ASSERT_EQ(state_events().size(), 1u);
  EXPECT_EQ(state_events()[0].as_object().at("loggedIn"), false);
}

// A slow site keeps a run waiting on its key read while the user logs out and logs in again (as
// the same user or another). The old session's read then answers 401: the run fails, and the
// newer session stays, in the state and in the secret store.
TEST_F(OneClickTest, ALateUnauthorizedAnswerLeavesANewerLogInAlone) {
  // Each case logs in again in its own way; user is the id the newer session must carry.
  struct Case {
    std::string name;
    std::function<void()> log_in_again;
    std::int64_t user;
  };
  const std::vector<Case> cases = {
      {"the same user",
       [this] { ASSERT_EQ(login(*service, "alice", "pw-alice").value(), LoginOutcome::Ok); },
       kAliceId},
      {"another user",
       [this] {
         // This user needs a second factor, which the fake accepts as 123456.
         ASSERT_EQ(login(*service, "bob", "pw-bob").value(), LoginOutcome::Need2fa);
         ASSERT_EQ(login_2fa(*service, "123456").value(), LoginOutcome::Ok);
       },
       kBobId},
  };
  // Counts key reads on the fake site, to tell when the held request has arrived.
  const auto key_reads = [&] { return site.server().count("GET", "/api/token/"); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!service->session()) {
      ASSERT_TRUE(login(*service, "alice", "pw-alice").ok());
    }
    // Holds every key read until it is released, so the run waits inside its read.
    site.server().hold([](const test::RecordedRequest& r) {
      return r.method == "GET" && r.path == "/api/token/";
    });
    const auto reads_before = key_reads();
    // Starts as an error so the thread's result replaces it; join makes that write visible to this
    // thread.
    Result<OneClickResult> run_result = app_error("io", "not run");
    std::thread t([&] { run_result = run(input("gpt-5")); });
    // The logout and the new login happen only once the run's read is held.
    ASSERT_TRUE(test::wait_until([&] { return key_reads() == reads_before + 1; }));

    logout(*service);
    c.log_in_again();
    const std::optional<Session> newer = service->session();
    ASSERT_TRUE(newer);
    // Releasing the hold lets the old read answer; its 401 belongs to the old session.
    site.server().hold(nullptr);
    t.join();

    ASSERT_FALSE(run_result.ok());
    EXPECT_EQ(run_result.error().code, "unauthorized");
    // The late 401 must not clear the newer session: the state, the view and the secret store all
    // still hold it.
    EXPECT_EQ(service->session(), newer);
    EXPECT_EQ(newer->user_id, c.user);
    const StateView view = build_state_view(*service);
    EXPECT_TRUE(view.logged_in);
    auto stored = service->secret_store().get(session_secret_key(service->origin()));
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value(), session_json_text(*newer));
    // The newer session works on: the next run goes through.
    EXPECT_TRUE(run(input("gpt-5")).ok());
  }
}

// start_bridge blocks until released. This holds the first run, for a bridged model, inside the
// runner while a second run on the same runner is tried.
TEST_F(OneClickTest, RunsNeverOverlap) {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool release = false;
  OneClickDeps d = deps();
  d.start_bridge = [&](LauncherService&, std::optional<std::uint16_t>) -> Result<std::string> {
    std::unique_lock lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return std::string(kBridgeUrl);
  };
  OneClickRunner runner(d);
  Result<OneClickResult> first = app_error("io", "not run");
  std::thread t([&] { first = runner.run(*service, input("claude-sonnet-4-5")); });
  {
    std::unique_lock lock(mu);
    // Waits until the first run is inside start_bridge.
    cv.wait(lock, [&] { return entered; });
  }
  events->clear();
  const auto lines_before = log_lines().size();
  auto second = runner.run(*service, input("gpt-5"));
  EXPECT_EQ(second.error().code, "invalid_input");
  EXPECT_FALSE(second.error().message.empty());
  // The refused run ends like any other failed one: the state event, the tray and a log line,
  // without progress events of its own.
  EXPECT_EQ(state_events().size(), 1u);
  EXPECT_TRUE(progress().empty());
  // The first run has not ended, so the one tray sync belongs to the refused run.
  EXPECT_EQ(tray_syncs, 1);
  auto lines = log_lines();
  // Exactly one new log line, which names the run and carries the refusal message.
  ASSERT_EQ(lines.size(), lines_before + 1);
  EXPECT_NE(lines.back().find("一键配置"), std::string::npos) << lines.back();
  EXPECT_NE(lines.back().find(second.error().message), std::string::npos) << lines.back();
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  t.join();
  // Once released, the first run completes normally.
  ASSERT_TRUE(first.ok()) << first.error().message;
  // Once the first run ended, the next may start.
  EXPECT_TRUE(runner.run(*service, input("gpt-5")).ok());
}

// Rows of JSON input. Good rows must parse to the expected input, with extra members ignored. Bad
// rows give invalid_input with a message that contains the expected part.
TEST(OneClickInputParse, Table) {
  struct Case {
    const char* json;
    std::optional<OneClickInput> want;
    const char* error_part;
  } cases[] = {
      {R"({"group":"g","model":"m","effort":"xhigh","chinese":false})",
       OneClickInput{"g", "m", ReasoningEffort::XHigh, false}, ""},
      {R"({"group":"g","model":"m","effort":"low","chinese":true,"extra":1})",
       OneClickInput{"g", "m", ReasoningEffort::Low, true}, ""},
      {R"({"model":"m","effort":"low","chinese":true})", std::nullopt, "missing field `group`"},
      {R"({"group":"g","model":"m","effort":"max","chinese":true})", std::nullopt,
       "unknown variant \"max\""},
      {R"({"group":"g","model":"m","effort":"low","chinese":"yes"})", std::nullopt,
       "expected a boolean"},
      {R"("text")", std::nullopt, "expected struct OneClickInput"},
      {"null", std::nullopt, "expected struct OneClickInput"},
  };
  for (const auto& c : cases) {
    auto r = parse_one_click_input(parse_json(c.json).value());
    if (c.want) {
      ASSERT_TRUE(r.ok()) << c.json << ": " << r.error().message;
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r.ok()) << c.json;
      EXPECT_EQ(r.error().code, "invalid_input");
      EXPECT_NE(r.error().message.find(c.error_part), std::string::npos) << r.error().message;
    }
  }
  // Results and progress serialize with camelCase keys and lowercase step and state names; an
  // absent backup folder becomes null.
  EXPECT_EQ(to_json(record_json(OneClickResult{true, std::nullopt, false})),
            R"({"createdKey":true,"backupDir":null,"viaBridge":false})");
  EXPECT_EQ(
      to_json(record_json(ProvisionProgress{ProvisionStep::Verify, StepState::Done, "12 ms"})),
      R"({"step":"verify","state":"done","note":"12 ms"})");
}

}  // namespace
}  // namespace qiro
