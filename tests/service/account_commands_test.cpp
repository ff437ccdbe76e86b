#include "commands/account.h"
#include "support/call_command.h"

#include "commands/command_table.h"
#include "fakes/service_fixture.h"
#include "service/refresh_loop.h"
#include "service/runtime.h"
#include "service/session_state.h"
#include "site/session.h"
#include "support/one_click_commands.h"

#include <gtest/gtest.h>

#include <future>

namespace qiro {
namespace {

using namespace std::chrono_literals;
using test::FakeSite;
using test::RecordedRequest;
using test::wait_until;

class AccountCommandsTest : public test::SiteServiceTest {
 protected:
  void SetUp() override {
    start(runtime.blocking_executor());
    test::load_commands(dispatcher);
  }
  void TearDown() override { runtime.shutdown(); }

  CommandReply call(std::string name, json::value args = json::object{}) {
    return test::call_command(dispatcher, std::move(name), std::move(args));
  }

  Runtime runtime{1};
  Dispatcher dispatcher{runtime.blocking_executor(), [this] { return service; }};
};

TEST_F(AccountCommandsTest, GetStateAnswersAtOnceAndRefreshesInTheBackground) {
  std::promise<void> release;
  auto released = release.get_future().share();
  site.server().route("GET", "/api/status", [released](const RecordedRequest&) {
    released.wait();  // the site is slow
    return FakeSite::ok(json::object{{"system_name", "Relay"}});
  });
  auto first = call("get_state");
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.body.at("site"), nullptr);
  EXPECT_EQ(first.body.at("loggedIn"), false);
  // A second call while that refresh waits for the site answers at once too, and starts a
  // refresh of its own beside the first: two calls, two fetches, two events.
  auto second = call("get_state");
  ASSERT_TRUE(second.ok);
  EXPECT_TRUE(wait_until([&] { return site.server().count("GET", "/api/status") == 2; }))
      << "the second refresh waits behind the first";
  EXPECT_TRUE(state_events().empty());
  release.set_value();
  ASSERT_TRUE(wait_until([&] { return state_events().size() == 2; }));
  for (const auto& e : state_events()) EXPECT_EQ(e.at("site").at("systemName"), "Relay");
  // A later one reuses the status they stored.
  (void)call("get_state");
  ASSERT_TRUE(wait_until([&] { return state_events().size() == 3; }));
  EXPECT_EQ(site.server().count("GET", "/api/status"), 2u);
}

TEST_F(AccountCommandsTest, GetStateWithTheSiteDown) {
  site.server().stop();
  auto reply = call("get_state");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.body.at("line").at("ok"), true);
  ASSERT_TRUE(wait_until([&] { return !state_events().empty(); }));
  EXPECT_EQ(state_events()[0].at("line").at("ok"), false);
}

TEST_F(AccountCommandsTest, LoginCommandsAnswerOutcomes) {
  auto bad = call("login", json::object{{"username", "alice"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.body.is_string());  // rejected by the shell: missing argument

  auto need = call("login", json::object{{"username", "bob"}, {"password", "pw-bob"}});
  ASSERT_TRUE(need.ok);
  EXPECT_EQ(to_json(need.body), R"({"kind":"need2fa"})");
  auto wrong = call("login_2fa", json::object{{"code", "1"}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.body.at("code"), "server");
  auto ok = call("login_2fa", json::object{{"code", "123456"}});
  ASSERT_TRUE(ok.ok);
  EXPECT_EQ(to_json(ok.body), R"({"kind":"ok"})");

  auto refreshed = call("refresh_account");
  ASSERT_TRUE(refreshed.ok);
  EXPECT_EQ(refreshed.body.at("account").at("username"), "bob");
  EXPECT_EQ(state_events().back(), refreshed.body);

  auto out = call("logout");
  ASSERT_TRUE(out.ok);
  EXPECT_EQ(out.body, nullptr);
  EXPECT_EQ(state_events().back().at("loggedIn"), false);
}

// The log-in form fills its user name from lastUsername after a log-out and after the site
// ended the session; neither the password nor the session is kept.
TEST_F(AccountCommandsTest, TheLastUserNameOutlivesLogOutAndAnExpiredSession) {
  for (bool expired : {false, true}) {
    SCOPED_TRACE(expired ? "expired" : "log-out");
    auto in = call("login", json::object{{"username", " alice "}, {"password", "pw-alice"}});
    ASSERT_TRUE(in.ok) << to_json(in.body);
    EXPECT_EQ(call("get_state").body.at("lastUsername"), nullptr);  // logged in
    if (expired) {
      site.invalidate_sessions();
      ASSERT_TRUE(call("refresh_account").ok);
    } else {
      ASSERT_TRUE(call("logout").ok);
    }
    auto state = call("get_state");
    ASSERT_TRUE(state.ok);
    EXPECT_EQ(state.body.at("loggedIn"), false);
    EXPECT_EQ(state.body.at("lastUsername"), "alice");
    EXPECT_FALSE(secrets->peek(session_key()));
    EXPECT_EQ(state_file_text().find("pw-alice"), std::string::npos);
  }
}

TEST_F(AccountCommandsTest, RefreshAccountForcesTheStatusAndReportsARejectedSession) {
  ASSERT_TRUE(login(*service, "alice", "pw-alice").ok());
  const auto before = site.server().count("GET", "/api/status");
  site.invalidate_sessions();
  auto reply = call("refresh_account");
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.body.at("loggedIn"), false);
  EXPECT_EQ(reply.body.at("account"), nullptr);
  EXPECT_EQ(site.server().count("GET", "/api/status"), before + 1);
  EXPECT_FALSE(secrets->peek(session_key()));
}

TEST_F(AccountCommandsTest, RefreshLoopOnlyWhileLoggedIn) {
  auto loop = spawn_refresh_loop(runtime.io_executor(), service, 20ms);
  // Logged out: cycles run but send nothing and ask nothing of the site.
  std::this_thread::sleep_for(150ms);
  EXPECT_TRUE(state_events().empty());
  EXPECT_EQ(site.server().requests().size(), 0u);

  ASSERT_TRUE(login(*service, "alice", "pw-alice").ok());
  const auto after_login = state_events().size();
  ASSERT_TRUE(wait_until([&] { return state_events().size() > after_login; }));
  EXPECT_EQ(state_events().back().at("loggedIn"), true);

  // The site drops the session: a later cycle logs the user out and says so.
  site.invalidate_sessions();
  ASSERT_TRUE(wait_until([&] {
    auto ev = state_events();
    return !ev.empty() && ev.back().at("loggedIn") == false;
  }));
  loop->stop();
}

}  // namespace
}  // namespace qiro
