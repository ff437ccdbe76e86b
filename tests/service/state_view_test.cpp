/*
 * Checks the state view the service builds for the shell, and the JSON record written from it. The
 * first tests fill in a view by hand and check member order, nulls and email masking. The fixture
 * tests either reload saved state with start(), log in, or put values straight into the service
 * state, then call build_state_view to see what it reports. emit_state_changed is checked last and
 * sends the record as one event.
 */
#include "service/state_view.h"

#include "commands/account.h"
#include "fakes/service_fixture.h"
#include "service/account_refresh.h"
#include "service/session_state.h"
#include "site/account.h"
#include "site/session.h"
#include "support/service_state.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

using test::FakeSite;

// Members come out in a fixed order, and anything left unset is written as null or as its default,
// as the codex block shows.
TEST(StateViewJson, MembersInOrderWithNulls) {
  StateView v;
  v.version = "1.2.3";
  v.sandbox = true;
  v.logged_in = true;
  // An infinite balance is written as null, while the balance text passes through unchanged.
  v.account = AccountView{7,
                          "alice",
                          "Alice",
                          "al•••@example.com",
                          "vip",
                          "$2.00",
                          std::numeric_limits<double>::infinity(),
                          1700000000000ULL};
  v.site = SiteView{"Relay", "https://relay.example.com", std::nullopt, true};
  v.config.config_path = "/c/config.toml";
  v.config.effort = ReasoningEffort::XHigh;
  v.line = LineStatus{false, std::nullopt, std::string("连接超时，请检查网络后重试。")};
  v.prefs.effort = ReasoningEffort::High;
  // platform and canInstall are never set on the view, yet they come out as macos and true.
  EXPECT_EQ(
      to_json(record_json(v)),
      R"({"version":"1.2.3","platform":"macos","canInstall":true,"sandbox":true,"loggedIn":true,)"
      R"("account":{"id":7,"username":"alice","displayName":"Alice","emailMasked":"al•••@example.com",)"
      R"("group":"vip","balanceText":"$2.00","balance":null,"syncedAt":1700000000000},)"
      R"("site":{"systemName":"Relay","origin":"https://relay.example.com","docsUrl":null,"registerEnabled":true},)"
      R"("codex":{"installed":false,"path":null,"version":null,"running":false,"needsRestart":false,"source":null},)"
      R"("config":{"managed":false,"group":null,"model":null,"effort":"xhigh","chinese":false,"keyHint":null,)"
      R"("configPath":"/c/config.toml","appliedAt":null,"backupDir":null,"otherAccount":false,)"
      R"("modelUnsupported":false,"viaBridge":false,"bridgeRunning":false,"bridgeError":null},)"
      R"("line":{"ok":false,"latencyMs":null,"message":"连接超时，请检查网络后重试。"},)"
      R"("prefs":{"group":null,"model":null,"effort":"high","chinese":true},"lastUsername":null})");
}

// Up to the first two characters before the first @ are kept, counted as characters rather than
// bytes, as the Chinese name shows. The rest of that part becomes three dots, and everything after
// the @ stays whole.
TEST(StateViewJson, MaskEmail) {
  struct Case {
    const char* email;
    std::optional<std::string> masked;
  } cases[] = {
      {"alice@example.com", "al•••@example.com"},
      {"a@example.com", "a•••@example.com"},
      {"张三丰@example.com", "张三•••@example.com"},
      {"ab@c@d", "ab•••@c@d"},
      // Masked as it is shown: without bidirectional formatting characters.
      {"\u202Eal\u2066ice@exa\u200Emple.com", "al•••@example.com"},
      {"\u202E\u200E@example.com", std::nullopt},
      {"@example.com", std::nullopt},
      {"alice@", std::nullopt},
      {"alice", std::nullopt},
      {"", std::nullopt},
  };
  // Bidirectional formatting characters are removed before masking. No mask is given when there is
  // no @, or when either side of it is empty once they are removed.
  for (const auto& c : cases) EXPECT_EQ(mask_email(c.email), c.masked) << c.email;
}

class StateViewTest : public test::SiteServiceTest {
 protected:
  void SetUp() override { start(); }
};

TEST_F(StateViewTest, LoggedOutAfterAnEarlierLogin) {
  // state.json remembers alice on this site, but the session secret is gone.
  LauncherState st;
  st.session_user = SessionUser{site.origin(), kAliceId, "alice"};
  st.prefs[prefs_key(site.origin(), kAliceId)] = Prefs{"vip", "m1", ReasoningEffort::Low, false};
  ASSERT_TRUE(save_launcher_state(paths(), st).ok());
  // Starting again reloads the saved state.json into the service the view is built from.
  start();
  auto v = build_state_view(*service);
  EXPECT_FALSE(v.logged_in);
  EXPECT_FALSE(v.account);
  EXPECT_FALSE(v.site);
  // The remembered name is still offered for this site, even though nobody is logged in.
  EXPECT_EQ(v.last_username, "alice");
  auto j = record_json(v);
  // Alice's saved prefs are not shown while logged out; the defaults appear instead.
  EXPECT_EQ(to_json(j.at("prefs")),
            R"({"group":null,"model":null,"effort":"medium","chinese":true})");
  EXPECT_EQ(to_json(j.at("line")), R"({"ok":true,"latencyMs":null,"message":null})");
  EXPECT_EQ(j.at("version"), "1.2.3");
  EXPECT_EQ(j.at("sandbox"), true);
  EXPECT_EQ(json::value_to<std::string>(j.at("config").at("configPath")),
            path_display_string(paths().codex_home / "config.toml"));
}

TEST_F(StateViewTest, LastUsernameOnlyForThisSite) {
  LauncherState st;
  st.session_user = SessionUser{"https://other.example", 1, "zed"};
  ASSERT_TRUE(save_launcher_state(paths(), st).ok());
  start();
  EXPECT_FALSE(build_state_view(*service).last_username);
}

TEST_F(StateViewTest, LoggedInView) {
  // The site sends an empty system name, and the view shows Qiro API in its place.
  site.set_status_data(json::object{{"system_name", ""},
                                    {"docs_link", "https://docs.example.com/guide"},
                                    {"register_enabled", true}});
  ASSERT_TRUE(login(*service, "alice", "pw-alice").ok());
  test::with_state(*service, [&](ServiceState& s) {
    s.persisted.prefs[prefs_key(site.origin(), kAliceId)] =
        Prefs{"vip", "m1", ReasoningEffort::Low, false};
  });
  auto j = record_json(build_state_view(*service));
  EXPECT_EQ(j.at("loggedIn"), true);
  EXPECT_EQ(j.at("lastUsername"), nullptr);
  const auto& a = j.at("account");
  EXPECT_EQ(a.at("id"), kAliceId);
  EXPECT_EQ(a.at("username"), "alice");
  EXPECT_EQ(a.at("displayName"), "Alice");
  EXPECT_EQ(a.at("emailMasked"), "al•••@example.com");
  EXPECT_EQ(a.at("group"), "default");
  EXPECT_EQ(a.at("balanceText"), "$2.00");
  EXPECT_EQ(a.at("balance"), 2.0);
  // syncedAt equals the fixture clock's current time.
  EXPECT_EQ(a.at("syncedAt"), clock->now_millis());
  const auto& s = j.at("site");
  EXPECT_EQ(s.at("systemName"), "Qiro API");
  EXPECT_EQ(s.at("origin"), json::value(site.origin()));
  EXPECT_EQ(s.at("docsUrl"), "https://docs.example.com/guide");
  EXPECT_EQ(s.at("registerEnabled"), true);
  EXPECT_EQ(to_json(j.at("prefs")),
            R"({"group":"vip","model":"m1","effort":"low","chinese":false})");
  EXPECT_EQ(j.at("line").at("ok"), true);
}

TEST_F(StateViewTest, DocsLinkMustBeHttpsExactly) {
  // Each pass forces a refresh so that the new status is read. The site stays in the view, but a
  // plain http link, an uppercase HTTPS link and an empty link are each dropped.
  for (const char* link : {"http://docs.example.com", "HTTPS://docs.example.com", ""}) {
    site.set_status_data(json::object{{"docs_link", link}});
    (void)refresh_account_state(*service, true);
    auto v = build_state_view(*service);
    ASSERT_TRUE(v.site);
    EXPECT_FALSE(v.site->docs_url) << link;
  }
}

TEST_F(StateViewTest, LoggedInBeforeTheAccountOrStatusArrives) {
  // A session alone makes the view logged in, but account stays empty until a cached user record
  // exists.
  test::with_state(*service, [](ServiceState& s) { s.session = Session{"c", 7}; });
  auto v = build_state_view(*service);
  EXPECT_TRUE(v.logged_in);
  EXPECT_FALSE(v.account);
  test::with_state(*service, [](ServiceState& s) {
    s.user = CachedUser{UserSelf{7, "alice", "", "", "default", 1'000'000, 0}, 5};
  });
  v = build_state_view(*service);
  ASSERT_TRUE(v.account);
  // The cached record's empty fields give an empty balance text and a zero balance, and its empty
  // email gives no mask, as in the masking table.
  EXPECT_EQ(v.account->balance_text, "");
  EXPECT_EQ(v.account->balance, 0);
  EXPECT_FALSE(v.account->email_masked);
}

TEST_F(StateViewTest, BridgeRunningFollowsThePort) {
  EXPECT_FALSE(build_state_view(*service).config.bridge_running);
  // bridge_running is read from the shared port value each time a view is built, so storing a port
  // turns it on.
  service->bridge_port().store(17861);
  EXPECT_TRUE(build_state_view(*service).config.bridge_running);
}

TEST_F(StateViewTest, EmitSendsStateChanged) {
  // Emitting sends exactly one event, named state-changed, whose payload is the record; here it is
  // checked by its platform.
  emit_state_changed(*service, build_state_view(*service));
  auto ev = events->events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].first, "state-changed");
  EXPECT_EQ(ev[0].second.at("platform"), "macos");
}

}  // namespace
}  // namespace qiro
