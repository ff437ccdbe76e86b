/*
 * Checks account reading and refreshing against a fake site. It covers which user payload shapes
 * read_user_self accepts, and which requests a refresh sends depending on the session and the
 * force flag. It checks that failed user reads keep the cached record while an unauthorized answer
 * ends the session. It also checks that a refresh answer arriving after the session changed is
 * discarded. The fixture starts the service in SetUp; tests that need a user log in themselves,
 * and the first test shows an unlogged service reads only the status.
 */
#include "site/account.h"
#include "service/account_refresh.h"

#include "commands/account.h"
#include "fakes/service_fixture.h"
#include "service/session_state.h"
#include "site/session.h"
#include "site/site_request.h"
#include "support/json.h"
#include "support/service_state.h"

#include <gtest/gtest.h>

#include <future>

namespace qiro {
namespace {

using namespace std::chrono_literals;
using test::FakeSite;
using test::RecordedRequest;
using test::Reply;

using test::J;

// Each case pairs a payload with whether it reads. Objects need an integer id and reject mistyped
// fields such as a string id, a null email or a fractional quota. Arrays of two and of seven
// entries are read, but eight entries are not.
TEST(ReadUserSelf, Shapes) {
  struct Case {
    const char* data;
    bool readable;
  } cases[] = {
      {R"({"id":7,"username":"a","quota":10,"used_quota":2,"role":1})", true},
      {R"({"id":7})", true},
      {R"([7,"a","A","a@x","default",10,2])", true},
      {R"([7,"a"])", true},
      {R"([7,"a","A","a@x","default",10,2,"extra"])", false},
      {R"({"username":"a"})", false},
      {R"({"id":"7"})", false},
      {R"({"id":7.5})", false},
      {R"({"id":7,"email":null})", false},
      {R"({"id":7,"quota":1.5})", false},
      {"null", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(read_user_self(J(c.data)).has_value(), c.readable) << c.data;
}

// Starts the service before each test and exposes its current session and the user cached in the
// service snapshot.
class AccountTest : public test::SiteServiceTest {
 protected:
  void SetUp() override { start(); }
  std::optional<Session> current_session() { return service->session(); }
  std::optional<CachedUser> cached_user() { return service->snapshot().user; }
};

// With no session, a refresh asks for the site status exactly once and never requests the user
// record.
TEST_F(AccountTest, LoggedOutRefreshOnlyReadsTheStatus) {
  auto view = refresh_account_state(*service, false);
  EXPECT_FALSE(view.logged_in);
  EXPECT_EQ(site.server().count("GET", "/api/status"), 1u);
  EXPECT_EQ(site.server().count("GET", "/api/user/self"), 0u);
}

TEST_F(AccountTest, RefreshStoresTheUserWithItsTime) {
  ASSERT_TRUE(login(*service, "alice", "pw-alice").ok());
  // The quota changes on the site after login, so a cached quota of 2'000'000 can only have come
  // from this refresh.
  site.update_user(kAliceId, [](FakeSite::User& u) { u.quota = 2'000'000; });
  // The fixed clock value must reappear as the account's sync time, so the stored time comes from
  // the service clock.
  clock->set_millis(1'800'000'000'000ULL);
  auto view = refresh_account_state(*service, false);
  ASSERT_TRUE(view.account);
  EXPECT_EQ(view.account->synced_at, 1'800'000'000'000ULL);
  EXPECT_EQ(cached_user()->user.quota, 2'000'000);
}

TEST_F(AccountTest, FailuresKeepTheOldRecordUnauthorizedLogsOut) {
  ASSERT_TRUE(login(*service, "alice", "pw-alice").ok());
  const auto old = cached_user();
  ASSERT_TRUE(old);
  // A gateway error, a rate limit and a success body without an id each count as a failed read.
  // Each must leave the session and the old record in place.
  for (Reply bad : {Reply::text(502, "<html>"), Reply::json(429, "{}"),
                    FakeSite::ok(json::object{{"username", "no id"}})}) {
    // Moving the clock first means an overwritten record would carry a later sync time and fail
    // the comparison.
    clock->advance(1s);
    site.server().script_once("GET", "/api/user/self", bad);
    auto view = refresh_account_state(*service, false);
    EXPECT_TRUE(view.logged_in);
    ASSERT_TRUE(cached_user());
    EXPECT_EQ(cached_user()->synced_at_ms, old->synced_at_ms);
  }
  // After the site forgets its sessions, the next user read is unauthorized. That must log out,
  // drop the account and delete the stored session secret, yet keep the last username.
  site.invalidate_sessions();
  auto view = refresh_account_state(*service, false);
  EXPECT_FALSE(view.logged_in);
  EXPECT_FALSE(view.account);
  EXPECT_FALSE(secrets->peek(session_key()));
  EXPECT_EQ(view.last_username, "alice");  // the expired session leaves the name for the form
}

// Two unforced refreshes send only one status request between them; only force=true makes the site
// be asked again.
TEST_F(AccountTest, ForceOnlyForTheRefreshCommand) {
  ASSERT_TRUE(refresh_account_state(*service, false).site);
  (void)refresh_account_state(*service, false);
  EXPECT_EQ(site.server().count("GET", "/api/status"), 1u);
  (void)refresh_account_state(*service, true);
  EXPECT_EQ(site.server().count("GET", "/api/status"), 2u);
}

// A refresh whose answer arrives after the session changed must not touch the new session.
TEST_F(AccountTest, StaleRefreshAnswerIsDropped) {
  struct Case {
    const char* name;
    bool answer_unauthorized;
  } cases[] = {{"late success", false}, {"late unauthorized", true}};
  // Each case logs in, holds the user-self answer inside the route until the session has been
  // replaced, then releases it as either a success or an unauthorized answer.
  for (const auto& c : cases) {
    ASSERT_TRUE(login(*service, "alice", "pw-alice").ok());
    const Session first = *current_session();

    // arrived tells the test that the request reached the server; release, shared into the route
    // by copy, holds the answer back until the session swap is done.
    std::promise<void> arrived, release;
    auto release_future = release.get_future().share();
    site.server().route("GET", "/api/user/self", [&, release_future](const RecordedRequest&) {
      arrived.set_value();
      release_future.wait();
      if (c.answer_unauthorized) return FakeSite::unauthorized();
      return FakeSite::ok(json::object{{"id", kAliceId}, {"username", "stale"}});
    });
    // The refresh runs on its own thread because the route blocks it; the main thread waits on
    // arrived before changing the session.
    auto refresh =
        std::async(std::launch::async, [&] { return refresh_account_state(*service, false); });
    arrived.get_future().wait();

    // Meanwhile the user logs out and another session takes over.
    service->clear_session();
    const Session second{"newer", kBobId};
    test::with_state(*service, [&](ServiceState& st) { st.session = second; });

    release.set_value();
    refresh.get();
    // Neither a late success nor a late unauthorized may replace the new session or fill the user
    // cache for it.
    EXPECT_EQ(current_session(), second) << c.name;
    EXPECT_FALSE(cached_user()) << c.name;

    // Restore the normal route for the next case.
    site.server().route("GET", "/api/user/self", [this](const RecordedRequest& r) {
      auto id = site.user_of_session(r.cookie("session").value_or(""));
      if (!id) return FakeSite::unauthorized();
      return FakeSite::ok(json::object{{"id", *id}, {"username", "alice"}});
    });
    // Clearing the session lets the next case log in from scratch.
    service->clear_session();
    (void)first;
  }
}

}  // namespace
}  // namespace qiro
