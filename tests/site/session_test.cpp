/*
 * Tests the site session against a fake site. It covers log-in with and without a second factor,
 * restoring at start-up, cookie parsing, log-out and clearing on unauthorized answers. A logged-in
 * session lives in three places: the service's memory, the secret store (cookie and user_id as
 * JSON), and the persisted session_user in the state file (origin, id, username). A pending
 * second-factor login exists only in memory. Calling start() again builds a new service on the
 * same folders, which is how restart and restore are tested.
 */
#include "site/session.h"
#include "commands/account.h"
#include "service/session_state.h"

#include "fakes/service_fixture.h"
#include "service/state_view.h"
#include "site/site_request.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

using test::FakeSite;
using test::RecordedRequest;
using test::Reply;

class SessionTest : public test::SiteServiceTest {
 protected:
  // Each test begins with a running service; later calls to start() act as a restart.
  void SetUp() override { start(); }

  std::optional<Session> current_session() { return service->session(); }
  // The pending second-factor log-in held in memory.
  std::optional<std::string> pending() { return service->pending_login(); }
  // The user record read from the persisted state, which outlives the session.
  std::optional<SessionUser> session_user() { return service->persisted().session_user; }
};

TEST_F(SessionTest, LoginWithoutSecondFactorStoresSessionEverywhere) {
  // The name "  alice " is trimmed before sending, while the password goes as given.
  auto r = login(*service, "  alice ", "pw-alice");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r.value(), LoginOutcome::Ok);
  EXPECT_EQ(to_json(record_json(LoginAnswer{r.value()})), R"({"kind":"ok"})");

  auto s = current_session();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->user_id, kAliceId);
  EXPECT_EQ(site.user_of_session(s->cookie), kAliceId);
  // The stored secret is JSON holding the cookie and user id 7.
  EXPECT_EQ(secrets->peek(session_key()), R"({"cookie":")" + s->cookie + R"(","user_id":7})");
  EXPECT_EQ(session_user(), (SessionUser{site.origin(), kAliceId, "alice"}));
  EXPECT_NE(state_file_text().find("\"alice\""), std::string::npos);
  // The log-in sent the trimmed name, then read the account once.
  auto login_req = site.server().requests().at(0);
  EXPECT_EQ(login_req.path, "/api/user/login");
  EXPECT_EQ(login_req.body, R"({"username":"alice","password":"pw-alice"})");
  // The account is read once after the log-in to fill the event.
  EXPECT_EQ(site.server().count("GET", "/api/user/self"), 1u);
  // One event, showing the account.
  auto events = state_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("loggedIn"), true);
  EXPECT_EQ(events[0].at("account").at("username"), "alice");
}

TEST_F(SessionTest, SecondFactorFlowKeepsPendingCookieAcrossAWrongCode) {
  // bob's account needs a second factor, so this first step keeps only a pending cookie in memory.
  auto r = login(*service, "bob", "pw-bob");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value(), LoginOutcome::Need2fa);
  EXPECT_EQ(to_json(record_json(LoginAnswer{r.value()})), R"({"kind":"need2fa"})");
  ASSERT_TRUE(pending());
  EXPECT_FALSE(current_session());
  EXPECT_FALSE(session_user());
  EXPECT_EQ(state_file_text(), "");      // nothing saved yet
  ASSERT_EQ(state_events().size(), 1u);  // a successful step, still logged out
  EXPECT_EQ(state_events()[0].at("loggedIn"), false);

  // A wrong code passes on the site's message and keeps the pending log-in for another try.
  auto wrong = login_2fa(*service, "000000");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error(), AppError({"server", "验证码错误或已过期"}));
  EXPECT_TRUE(pending());

  // The code " 123456 " is trimmed, and success clears the pending state.
  auto right = login_2fa(*service, " 123456 ");
  ASSERT_TRUE(right.ok()) << right.error().message;
  EXPECT_FALSE(pending());
  auto s = current_session();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->user_id, kBobId);
  EXPECT_EQ(site.user_of_session(s->cookie), kBobId);  // the second reply's own cookie
  auto twofa = site.server().requests();
  auto it = std::find_if(twofa.begin(), twofa.end(),
                         [](const RecordedRequest& q) { return q.path == "/api/user/login/2fa"; });
  ASSERT_NE(it, twofa.end());
  // The second-factor request goes without a New-Api-User header.
  EXPECT_FALSE(it->header("New-Api-User"));
  ASSERT_EQ(state_events().size(), 2u);
  EXPECT_EQ(state_events()[1].at("loggedIn"), true);
}

TEST_F(SessionTest, SecondFactorWithoutPendingLoginOrCode) {
  // With nothing pending, need_login wins even though the code is empty, so pending is checked
  // before the code.
  auto r = login_2fa(*service, "");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError({"need_login", "这次登录已经过期，请重新输入账号和密码。"}));
  ASSERT_TRUE(login(*service, "bob", "pw-bob").ok());
  // With a pending log-in, a blank code is refused locally and no second-factor request is sent.
  r = login_2fa(*service, "   ");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError({"invalid_input", "请输入验证码。"}));
  EXPECT_EQ(site.server().count("POST", "/api/user/login/2fa"), 0u);
}

TEST_F(SessionTest, LoginFailuresAreLoggedAndLeaveTheSessionAlone) {
  ASSERT_TRUE(login(*service, "alice", "pw-alice").ok());
  const auto before = current_session();
  // Events are cleared so that only those from the failing cases count.
  events->clear();
  struct Case {
    const char* user;
    const char* password;
    AppError error;
  } cases[] = {
      {"   ", "x", {"invalid_input", "请输入账号和密码。"}},
      {"alice", "", {"invalid_input", "请输入账号和密码。"}},
      {"alice", "wrong", {"server", "用户名或密码错误，或用户已被封禁"}},
  };
  const auto lines_before = log_lines().size();
  for (const auto& c : cases) {
    auto r = login(*service, c.user, c.password);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
  auto lines = log_lines();
  // Each failure, local or from the site, adds one log line.
  ASSERT_EQ(lines.size(), lines_before + 3);
  EXPECT_NE(lines.back().find("登录 失败 [server] 用户名或密码错误"), std::string::npos);
  // A failed log-in leaves the earlier session in place and emits no event.
  EXPECT_EQ(current_session(), before);
  EXPECT_TRUE(state_events().empty());
  EXPECT_EQ(site.server().count("POST", "/api/user/login"), 2u);  // the blank ones sent nothing
}

TEST_F(SessionTest, SiteMessagesLoseBidirectionalFormattingCharacters) {
  // Shown as it stands, "密码错误 exe.txt" would read backwards from the override on.
  site.server().script_once(
      "POST", "/api/user/login",
      Reply::json(200, R"({"success":false,"message":"\u2066密码错误\u2069 \u202Etxt.exe"})"));
  auto r = login(*service, "alice", "pw-alice");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError({"server", "密码错误 txt.exe"}));
  EXPECT_NE(log_lines().back().find("登录 失败 [server] 密码错误 txt.exe"), std::string::npos);
  // A message of nothing else is no message.
  site.server().script_once("POST", "/api/user/login",
                            Reply::json(200, R"({"success":false,"message":"\u200E\u061C"})"));
  // U+200E and U+061C alone leave nothing, so the generic failure text is used.
  EXPECT_EQ(login(*service, "alice", "pw-alice").error(), AppError({"server", "操作没有成功。"}));
}

TEST_F(SessionTest, BlankPasswordIsSentUnchanged) {
  // Unlike the user name, a password of only spaces is not trimmed and counts as given.
  site.add_user({9, "carol", "   ", "", "", "default", 0, 0, std::nullopt});
  ASSERT_TRUE(login(*service, "carol", "   ").ok());
}

TEST_F(SessionTest, RepliesWithoutTheCookie) {
  // A successful reply without a session cookie is refused.
  site.server().script_once("POST", "/api/user/login",
                            FakeSite::ok(json::object{{"id", 7}, {"username", "alice"}}));
  auto r = login(*service, "alice", "pw-alice");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError({"server", "登录成功了，但网站没有返回登录凭证，请重试。"}));

  site.server().script_once("POST", "/api/user/login",
                            FakeSite::ok(json::object{{"require_2fa", true}}));
  r = login(*service, "bob", "pw-bob");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError({"server", "网站没有返回两步验证所需的信息，请重试。"}));

  // require_2fa as a string is no request for a second factor; without an id the data is bad.
  site.server().script_once(
      "POST", "/api/user/login",
      FakeSite::ok(json::object{{"require_2fa", "true"}}).header("Set-Cookie", "session=zz"));
  r = login(*service, "bob", "pw-bob");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError({"server", "网站返回的数据格式和预期不一致。"}));
  EXPECT_FALSE(current_session());
}

TEST_F(SessionTest, CookieRefusedRightAfterLogin) {
  // The account read right after the log-in is refused, so the log-in fails.
  site.server().script_once("GET", "/api/user/self", FakeSite::unauthorized());
  const auto lines_before = log_lines().size();
  auto r = login(*service, "alice", "pw-alice");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "server");
  EXPECT_EQ(r.error().message,
            "登录没有完成：网站没有接受这次的登录凭证。请再试一次；一直这样请联系客服。");
  EXPECT_FALSE(current_session());
  // The cookie is dropped from memory and the secret store, but the persisted user record stays.
  EXPECT_EQ(session_user(), (SessionUser{site.origin(), kAliceId, "alice"}));  // the name stays
  EXPECT_FALSE(secrets->peek(session_key()));
  EXPECT_EQ(log_lines().size(), lines_before + 1);
}

TEST_F(SessionTest, SecretStoreFailureStopsTheLogin) {
  // Failing to save the secret fails the log-in with "io", and neither the session nor the user
  // record is kept.
  secrets->fail_set = true;
  auto r = login(*service, "alice", "pw-alice");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "io");
  EXPECT_FALSE(current_session());
  EXPECT_FALSE(session_user());
}

TEST_F(SessionTest, SessionSurvivesRestart) {
  ASSERT_TRUE(login(*service, "alice", "pw-alice").ok());
  const auto before = current_session();
  start();  // a new launcher on the same folders
  EXPECT_EQ(current_session(), before);
  // The restored session is in effect after the restart.
  EXPECT_TRUE(require_login(service->site_context()).ok());
}

TEST_F(SessionTest, RestoreRules) {
  // A session is restored only when the secret is either an object with cookie and user_id (extra
  // members allowed) or a two-element array. Any duplicate member, missing id, other length,
  // non-JSON or absent secret, a persisted user from another origin, or a failing store read
  // leaves the service logged out.
  struct Case {
    const char* name;
    std::optional<std::string> secret;
    bool other_origin;
    bool store_fails;
    bool restored;
  } cases[] = {
      {"object form", R"({"cookie":"c1","user_id":7,"extra":1})", false, false, true},
      {"array form", R"(["c1",7])", false, false, true},
      {"duplicate member", R"({"cookie":"c1","cookie":"c2","user_id":7})", false, false, false},
      {"missing user id", R"({"cookie":"c1"})", false, false, false},
      {"array of three", R"(["c1",7,1])", false, false, false},
      {"not json", "c1", false, false, false},
      {"no secret", std::nullopt, false, false, false},
      {"other origin", R"({"cookie":"c1","user_id":7})", true, false, false},
      {"store error", R"({"cookie":"c1","user_id":7})", false, true, false},
  };
  for (const auto& c : cases) {
    LauncherState st;
    st.session_user = SessionUser{c.other_origin ? "https://other.example" : site.origin(), 7, "a"};
    // The persisted user is written first because restoring needs its origin to match the site.
    ASSERT_TRUE(save_launcher_state(paths(), st).ok());
    (void)secrets->remove(session_key());
    if (c.secret) {
      ASSERT_TRUE(secrets->set(session_key(), *c.secret).ok());
    }
    secrets->fail_get = c.store_fails;
    start();
    // The read failure is reset after start so later reads in the loop work.
    secrets->fail_get = false;
    EXPECT_EQ(current_session().has_value(), c.restored) << c.name;
    if (c.restored) {
      EXPECT_EQ(current_session(), (Session{"c1", 7})) << c.name;
    }
    // Nothing is rewritten at start-up.
    if (c.secret) {
      // The stored secret is never rewritten at start-up, even when it is refused.
      EXPECT_EQ(secrets->peek(session_key()), c.secret) << c.name;
    }
  }
}

TEST_F(SessionTest, SessionCookieFromHeaders) {
  using H = HttpHeaders;
  struct Case {
    H headers;
    std::optional<std::string> cookie;
  } cases[] = {
      {{{"Set-Cookie", "session=abc; Path=/; HttpOnly"}}, "abc"},
      {{{"Set-Cookie", "session=a"}, {"Set-Cookie", "session=b; Path=/"}}, "b"},
      {{{"Set-Cookie", "session=a"}, {"Set-Cookie", "session="}}, "a"},
      {{{"Set-Cookie", "session=; Max-Age=0"}}, std::nullopt},
      {{{"Set-Cookie", "Session=abc"}}, std::nullopt},
      {{{"Set-Cookie", "other=1"}, {"set-cookie", "  session=x  ; Path=/"}}, "x"},
      {{{"Set-Cookie", "session=caf\xc3\xa9"}}, std::nullopt},
      {{{"X-Session", "session=abc"}}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(session_cookie_from_headers(c.headers), c.cookie);
}

TEST_F(SessionTest, LogoutClearsEverythingEvenWhenTheSiteFails) {
  ASSERT_TRUE(login(*service, "alice", "pw-alice").ok());
  // The pay folder must be removed by log-out.
  std::filesystem::create_directories(app_home() / "pay" / "order1");
  // The site's log-out fails with 502, yet local clearing still happens.
  site.server().script_once("GET", "/api/user/logout", Reply::text(502, "<html>"));
  events->clear();
  const auto cookie = current_session()->cookie;
  logout(*service);
  EXPECT_FALSE(current_session());
  EXPECT_FALSE(secrets->peek(session_key()));
  EXPECT_FALSE(std::filesystem::exists(app_home() / "pay"));
  auto events = state_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("loggedIn"), false);
  // Log-out sends its request exactly once.
  EXPECT_EQ(site.server().count("GET", "/api/user/logout"), 1u);
  // Only the user name is kept for the log-in form, also across a restart.
  EXPECT_EQ(events[0].at("lastUsername"), "alice");
  EXPECT_EQ(session_user(), (SessionUser{site.origin(), kAliceId, "alice"}));
  // Neither the cookie nor the password ever reaches the state file.
  EXPECT_EQ(state_file_text().find(cookie), std::string::npos);
  EXPECT_EQ(state_file_text().find("pw-alice"), std::string::npos);
  start();
  EXPECT_FALSE(current_session());
  // After a restart, only the user name survives for the form.
  EXPECT_EQ(build_state_view(*service).last_username, "alice");
}

// A stored session that cannot be deleted must not come back at the next start: then the last
// user's record goes with it, and the form starts empty.
TEST_F(SessionTest, LogoutWhoseSecretCannotBeDeletedForgetsTheUserToo) {
  ASSERT_TRUE(login(*service, "alice", "pw-alice").ok());
  // Removing the secret fails, so the user record is dropped as well.
  secrets->fail_remove = true;
  logout(*service);
  EXPECT_FALSE(current_session());
  EXPECT_FALSE(session_user());
  start();
  EXPECT_FALSE(current_session());
  EXPECT_FALSE(build_state_view(*service).last_username);
}

TEST_F(SessionTest, LogoutWhileLoggedOutSendsNothing) {
  std::filesystem::create_directories(app_home() / "pay");
  // No request is sent with no session, but the pay folder is still removed and one event is
  // emitted.
  logout(*service);
  EXPECT_EQ(site.server().count("GET", "/api/user/logout"), 0u);
  EXPECT_FALSE(std::filesystem::exists(app_home() / "pay"));
  EXPECT_EQ(state_events().size(), 1u);
}

TEST_F(SessionTest, UnauthorizedAnswerClearsOnlyTheSessionThatAsked) {
  ASSERT_TRUE(login(*service, "alice", "pw-alice").ok());
  const Session current = *current_session();
  Result<int> refused = AppError{"unauthorized", "登录已失效，请重新登录。"};
  // An answer for an older session leaves the current one alone.
  (void)clear_session_if_unauthorized(*service, refused, Session{"old", kAliceId});
  EXPECT_EQ(current_session(), current);
  // Other errors never clear.
  (void)clear_session_if_unauthorized(*service, Result<int>(AppError{"server", "x"}), current);
  EXPECT_EQ(current_session(), current);
  (void)clear_session_if_unauthorized(*service, refused, current);
  EXPECT_FALSE(current_session());
  EXPECT_FALSE(secrets->peek(session_key()));
  // Clearing removes the cookie but keeps the user name for the form.
  EXPECT_EQ(build_state_view(*service).last_username, "alice");
}

TEST_F(SessionTest, RequireLogin) {
  auto r = require_login(service->site_context());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError({"need_login", "请先登录。"}));
  // The check is local and sends nothing to the site.
  EXPECT_EQ(site.server().requests().size(), 0u);
}

}  // namespace
}  // namespace qiro
