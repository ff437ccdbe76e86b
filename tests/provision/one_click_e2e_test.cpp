// The main road through the command dispatcher: log in, list groups and models, configure Codex
// in one click for a GPT model and for a Claude model, then talk to the bridge that config.toml
// names, which converts the request for the fake site's Messages endpoint.

#include "base/fs.h"
#include "bridge/server.h"
#include "commands/command_table.h"
#include "commands/one_click.h"
#include "config/codex_config.h"
#include "fakes/fake_catalog.h"
#include "fakes/fake_codex.h"
#include "fakes/fake_tokens.h"
#include "fakes/service_fixture.h"
#include "provision/one_click.h"
#include "service/bridge_control.h"
#include "service/runtime.h"
#include "support/call_command.h"
#include "support/one_click_commands.h"
#include "support/service_state.h"

#include <gtest/gtest.h>

#include <future>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::FakeCatalog;
using test::FakeTokens;
using test::RecordedRequest;
using test::Reply;

// A single listed engine entry, which is enough for a one-click run to write a catalog file.
constexpr const char* kEngineList =
    R"({"models":[{"slug":"gpt-5","display_name":"GPT-5","visibility":"list"}]})";

// Drives the command dispatcher the way the front end does, against the fake site of
// SiteServiceTest. A recording Messages route takes the part of the upstream the bridge calls.
class OneClickEndToEnd : public test::SiteServiceTest {
 protected:
  void SetUp() override {
    catalog.set_groups(json::object{{"default", json::object{{"desc", "默认分组"}}}});
    catalog.set_group_models("default", json::array{"gpt-5", "claude-sonnet-4-5"});
    tokens.set_group_models("default", {"gpt-5", "claude-sonnet-4-5"});
    // The handler runs on the fake server's thread, so requests are stored under messages_mu. The
    // canned reply is a non-streaming Messages answer whose text the test later looks for.
    site.server().route("POST", "/v1/messages", [this](const RecordedRequest& r) {
      std::lock_guard lock(messages_mu);
      messages_requests.push_back(r);
      return Reply::json(
          200, R"({"id":"msg_01","type":"message","role":"assistant","model":"claude-sonnet-4-5",)"
               R"("content":[{"type":"text","text":"Hello from Claude"}],"stop_reason":"end_turn",)"
               R"("usage":{"input_tokens":5,"output_tokens":3}})");
    });

    // start creates the service. The dispatcher reads the service through its lambda at each call,
    // so it can be built before the service exists.
    start(runtime.blocking_executor(), runtime.io_executor());
    test::register_commands_with_bridge(dispatcher, tools.paths());
  }

  // The bridge is stopped, waiting up to 2 s, before the runtime's executors are shut down.
  void TearDown() override {
    stop_bridge(*service, 2s);
    runtime.shutdown();
  }

  CommandReply call(std::string name, json::value args = json::object{}) {
    return test::call_command(dispatcher, std::move(name), std::move(args));
  }

  // Runs the one_click command for group default with high effort and the chinese flag set.
  // Returns the reply body and fails the test if the command failed.
  json::value one_click(const std::string& model) {
    auto r = call("one_click", json::object{{"input", json::object{{"group", "default"},
                                                                   {"model", model},
                                                                   {"effort", "high"},
                                                                   {"chinese", true}}}});
    EXPECT_TRUE(r.ok) << to_json(r.body);
    return r.body;
  }

  // Declared before dispatcher, whose initializer takes this runtime's executor; members
  // initialize in declaration order.
  Runtime runtime{2};
  Dispatcher dispatcher{runtime.blocking_executor(), [this] { return service; }};
  FakeCatalog catalog{site};
  FakeTokens tokens{site};
  test::FakeTools tools{dir / "tools"};
  // Guards messages_requests between the server thread and the test body.
  std::mutex messages_mu;
  std::vector<RecordedRequest> messages_requests;
};

TEST_F(OneClickEndToEnd, LogInConfigureAndTalkToTheBridge) {
  // A fake app at version 26.1 whose engine answers with kEngineList as JSON. Pointing
  // codex_app_path at it lets one-click read a model list.
  test::FakeCodexApp app(dir / "apps/ChatGPT.app", "26.1");
  app.set_engine(test::EngineMode::Json, kEngineList);
  test::with_state(*service,
                   [&](ServiceState& s) { s.persisted.codex_app_path = app.path().string(); });

  ASSERT_TRUE(call("login", json::object{{"username", "alice"}, {"password", "pw-alice"}}).ok);
  auto groups = call("list_groups");
  ASSERT_TRUE(groups.ok) << to_json(groups.body);
  EXPECT_EQ(groups.body.as_array().at(0).at("name"), "default");
  auto models = call("list_models", json::object{{"group", "default"}});
  ASSERT_TRUE(models.ok) << to_json(models.body);
  EXPECT_EQ(models.body.as_array().size(), 2u);

  // A GPT model: Codex talks to the site directly.
  auto gpt = one_click("gpt-5");
  // The first run creates a key for the group; the later claude-sonnet-4-5 run reuses it, which is
  // why its createdKey is false.
  EXPECT_EQ(gpt.at("createdKey"), true);
  EXPECT_EQ(gpt.at("viaBridge"), false);
  auto summary = read_codex_config_summary(dir.path() / "codex-home");
  EXPECT_EQ(summary.base_url, site.origin() + "/v1");
  EXPECT_EQ(summary.model, "gpt-5");
  EXPECT_TRUE(fs::exists(dir.path() / "codex-home/qiro-model-catalog.json"));
  // Port 0 means no bridge was started for a model the site serves directly.
  EXPECT_EQ(service->bridge_port().load(), 0u);

  // A Claude model: the bridge starts and config.toml names it.
  auto claude = one_click("claude-sonnet-4-5");
  EXPECT_EQ(claude.at("createdKey"), false);
  EXPECT_EQ(claude.at("viaBridge"), true);
  auto text = read_file(dir.path() / "codex-home/config.toml").value();
  summary = summarize_codex_config(text);
  ASSERT_TRUE(summary.base_url);
  // The base URL now points at the loopback bridge, on the port the service reports.
  EXPECT_EQ(*summary.base_url,
            "http://127.0.0.1:" + std::to_string(service->bridge_port().load()) + "/v1");
  // The key written into config.toml is the one the bridge must accept and pass on upstream.
  auto key = configured_api_key(text);
  ASSERT_TRUE(key);

  HttpRequest req;
  req.method = "POST";
  // A Responses-style request sent to the bridge's base URL; the bridge must turn it into a
  // Messages call to the fake site.
  req.url = *summary.base_url + "/responses";
  req.header("Authorization", "Bearer " + *key);
  req.json_body(
      R"({"model":"claude-sonnet-4-5","stream":false,)"
      R"("input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}]})");
  auto answer = service->site_client().send(req);
  ASSERT_TRUE(answer.ok()) << answer.error().detail;
  EXPECT_EQ(answer->status, 200) << answer->body;
  EXPECT_NE(answer->body.find("Hello from Claude"), std::string::npos) << answer->body;
  std::lock_guard lock(messages_mu);
  // Exactly one upstream call, carrying the same bearer key and the model name.
  ASSERT_EQ(messages_requests.size(), 1u);
  EXPECT_EQ(messages_requests[0].header("Authorization"), "Bearer " + *key);
  EXPECT_NE(messages_requests[0].body.find("\"claude-sonnet-4-5\""), std::string::npos);

  // Each run reported its three steps and ended with a state event.
  int progress = 0;
  for (const auto& [name, payload] : events->events()) progress += name == "provision-progress";
  // Two runs, three steps each, with a doing and a done event per step: 2 × 3 × 2 = 12.
  EXPECT_EQ(progress, 12);
  EXPECT_TRUE(state_events().back().at("loggedIn").as_bool());

  // The launch command as the front end calls it: in sandbox mode nothing is really started.
  auto launch = call("launch_codex", json::object{{"restart", nullptr}});
  ASSERT_TRUE(launch.ok) << to_json(launch.body);
  EXPECT_EQ(to_json(launch.body),
            R"({"started":false,"message":"沙盒模式：没有真的启动 Codex。"})");
  auto packages = call("codex_packages");
  ASSERT_TRUE(packages.ok);
  EXPECT_TRUE(packages.body.as_array().empty());
}

// In sandbox mode a config.toml that links to a file outside the sandbox folder is never
// written through: one-click answers the guard's error and the outside file keeps its bytes.
TEST_F(OneClickEndToEnd, SandboxRefusesAConfigLinkedOutside) {
  // config.toml in the sandbox home is made a symlink to a file in another temporary folder.
  test::TempDir outside;
  const fs::path target = outside.path() / "config.toml";
  const std::string original = "model = \"theirs\"\n";
  ASSERT_TRUE(write_atomic(target, original).ok());
  fs::create_directories(dir.path() / "codex-home");
  fs::create_symlink(target, dir.path() / "codex-home/config.toml");

  ASSERT_TRUE(call("login", json::object{{"username", "alice"}, {"password", "pw-alice"}}).ok);
  auto r = call("one_click", json::object{{"input", json::object{{"group", "default"},
                                                                 {"model", "gpt-5"},
                                                                 {"effort", "high"},
                                                                 {"chinese", true}}}});
  // The guard refuses before writing, so the target keeps its bytes and the link is not replaced
  // by a regular file.
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.body.at("code"), "sandbox_guard") << to_json(r.body);
  EXPECT_EQ(read_file(target).value(), original);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "codex-home/config.toml"));
}

}  // namespace
}  // namespace qiro
