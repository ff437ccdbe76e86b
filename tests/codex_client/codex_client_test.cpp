// The real command-line client against the local bridge: one-click configures Codex for a Claude
// model in a sandbox, then the client from npm reads the config.toml that one-click wrote and
// talks through the bridge to a scripted Messages upstream on the fake site. Run through
// tests/codex_client/run.sh (ctest does), which keeps the sandbox out of /tmp and, where the
// system allows, cuts off every network but loopback.

#include "base/fs.h"
#include "codex_client/child_process.h"
#include "commands/command_table.h"
#include "commands/one_click.h"
#include "config/codex_config.h"
#include "fakes/fake_catalog.h"
#include "fakes/fake_codex.h"
#include "fakes/fake_tokens.h"
#include "fakes/scripted_messages.h"
#include "fakes/service_fixture.h"
#include "platform/tools.h"
#include "provision/one_click.h"
#include "service/bridge_control.h"
#include "service/runtime.h"
#include "support/call_command.h"
#include "support/one_click_commands.h"
#include "support/service_state.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qiro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScriptedMessages;

constexpr const char* kModel = "claude-sonnet-4-5";

// The client's switches for a run that asks nothing and reaches nothing but the bridge. The
// config.toml one-click wrote stays as it is; these only add to it.
std::vector<std::string> offline_switches() {
  const std::string provider = "--config=model_providers." + std::string(kProviderId);
  return {
      "--skip-git-repo-check",
      "--strict-config",  // a key of ours that the client does not know fails the run
      "--color=never",
      "--dangerously-bypass-approvals-and-sandbox",
      "--config=check_for_update_on_startup=false",
      "--config=analytics.enabled=false",
      "--config=feedback.enabled=false",
      "--config=otel.exporter=\"none\"",
      "--config=history.persistence=\"none\"",
      // A bridge fault shows at once instead of being retried away.
      provider + ".request_max_retries=0",
      provider + ".stream_max_retries=0",
  };
}

class CodexClient : public test::SiteServiceTest {
 protected:
  void SetUp() override {
    if (!fs::exists(QIRO_CODEX_CLIENT)) {
      GTEST_SKIP() << "the client is not installed (" << QIRO_CODEX_CLIENT
                   << "): scripts/test installs it with npm ci in tests/codex_client";
    }
    // The client sets up no shell helpers for a home below the system temp folder.
    ASSERT_NE(dir.path().string().rfind("/tmp/", 0), 0u)
        << "the sandbox " << dir.path() << " is below /tmp: run this test through "
        << "tests/codex_client/run.sh, which sets TMPDIR below the build folder";

    catalog.set_groups(json::object{{"default", json::object{{"desc", "默认分组"}}}});
    catalog.set_group_models("default", json::array{"gpt-5", kModel});
    tokens.set_group_models("default", {"gpt-5", kModel});
    start(runtime.blocking_executor(), runtime.io_executor());
    test::register_commands_with_bridge(dispatcher, tools.paths());
    test::with_state(*service,
                     [&](ServiceState& s) { s.persisted.codex_app_path = app.path().string(); });
    // The app's engine is the client itself, so the model catalog one-click writes is built
    // from the client's own model list, as it would be from a real app's.
    const auto engine = engine_path(tools.paths(), app.path());
    fs::create_directories(engine.parent_path());
    ASSERT_TRUE(
        write_atomic(engine, "#!/bin/sh\nexec '" + std::string(QIRO_CODEX_CLIENT) + "' \"$@\"\n")
            .ok());
    fs::permissions(engine, fs::perms::owner_all, fs::perm_options::add);

    ASSERT_TRUE(call("login", json::object{{"username", "alice"}, {"password", "pw-alice"}}).ok);
    auto r = call("one_click", json::object{{"input", json::object{{"group", "default"},
                                                                   {"model", kModel},
                                                                   {"effort", "high"},
                                                                   {"chinese", true}}}});
    ASSERT_TRUE(r.ok) << to_json(r.body);
    ASSERT_EQ(r.body.at("viaBridge"), true) << to_json(r.body);
    const auto summary = read_codex_config_summary(codex_home());
    ASSERT_TRUE(summary.base_url);
    ASSERT_EQ(*summary.base_url,
              "http://127.0.0.1:" + std::to_string(service->bridge_port().load()) + "/v1");
    fs::create_directories(dir.path() / "home");
    fs::create_directories(dir.path() / "tmp");
    fs::create_directories(work());
  }

  void TearDown() override {
    if (service) stop_bridge(*service, 2s);
    runtime.shutdown();
  }

  fs::path codex_home() const { return dir.path() / "codex-home"; }
  fs::path work() const { return dir.path() / "work"; }

  CommandReply call(std::string name, json::value args = json::object{}) {
    return test::call_command(dispatcher, std::move(name), std::move(args));
  }

  // One non-interactive run of the client on `prompt`, in the work folder, with a small
  // environment of its own: nothing of the developer's home or keys reaches it.
  test::ChildResult codex(const std::string& prompt, const std::string& log_name) {
    std::vector<std::string> argv = {QIRO_CODEX_CLIENT, "exec"};
    for (auto& s : offline_switches()) argv.push_back(std::move(s));
    argv.insert(argv.end(), {"-C", work().string(), prompt});
    const char* path = std::getenv("PATH");
    std::vector<std::string> env = {
        "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
        "HOME=" + (dir.path() / "home").string(),
        "CODEX_HOME=" + codex_home().string(),
        // Not above CODEX_HOME: the client sets up no helpers in a home below its temp folder.
        "TMPDIR=" + (dir.path() / "tmp").string(),
        "LANG=C.UTF-8",
        "NO_COLOR=1",
        "TERM=dumb",
    };
    return test::run_child(argv, env, work(), dir.path() / log_name, 180s);
  }

  static std::string report(const test::ChildResult& r) {
    return "exit " + std::to_string(r.exit_code) + (r.timed_out ? " (timed out)" : "") +
           "\n--- client output\n" + r.out + "\n--- client errors\n" + r.err;
  }

  Runtime runtime{2};
  Dispatcher dispatcher{runtime.blocking_executor(), [this] { return service; }};
  test::FakeCatalog catalog{site};
  test::FakeTokens tokens{site};
  test::FakeTools tools{dir / "tools"};
  test::FakeCodexApp app{dir / "apps/ChatGPT.app", "26.1"};
  ScriptedMessages upstream{site};
};

TEST_F(CodexClient, TextTurnPrintsTheStreamedAnswer) {
  const auto run = codex("Say hello in one short sentence.", "text-turn");
  ASSERT_EQ(run.exit_code, 0) << report(run) << upstream.dump();
  EXPECT_NE(run.out.find(ScriptedMessages::kTextAnswer), std::string::npos)
      << "the client did not print the streamed answer\n"
      << report(run);
  const auto bodies = upstream.bodies();
  ASSERT_FALSE(bodies.empty()) << "the client never reached the upstream\n" << report(run);
  const auto first = json::parse(bodies.front());
  EXPECT_EQ(first.at("model"), kModel);
  EXPECT_EQ(first.at("stream"), true);
}

TEST_F(CodexClient, ToolTurnSendsTheThinkingAndTheCommandOutputBack) {
  const auto run = codex(std::string(ScriptedMessages::kToolPrompt) +
                             ": run the check command and tell me what it printed.",
                         "tool-turn");
  ASSERT_EQ(run.exit_code, 0) << report(run) << upstream.dump();
  ASSERT_FALSE(upstream.tool_name().empty()) << "the first request offered no shell tool\n"
                                             << upstream.dump();
  const auto seen = upstream.follow_ups();
  ASSERT_FALSE(seen.empty()) << "the client never sent the tool's result back (tool "
                             << upstream.tool_name() << ")\n"
                             << report(run) << upstream.dump();
  const auto& next = seen.front();
  EXPECT_TRUE(next.tool_use_back) << "the next request lacks the tool_use\n" << upstream.dump();
  EXPECT_TRUE(next.thinking_back) << "the next request lacks the thinking block\n"
                                  << upstream.dump();
  EXPECT_TRUE(next.signature_back) << "the thinking block came back without its signature\n"
                                   << upstream.dump();
  EXPECT_TRUE(next.output_back) << "the tool result does not hold the command's output ("
                                << ScriptedMessages::kToolOutput << ")\n"
                                << upstream.dump();
  EXPECT_NE(run.out.find(ScriptedMessages::kToolAnswer), std::string::npos)
      << "the client did not print the final answer\n"
      << report(run);
}

}  // namespace
}  // namespace qiro
