/*
 * Tests reading the site's status data, the line-quality rules and the service's status cache.
 * `read_site_status` fills defaults for absent members and rejects the whole status on a wrong
 * type. `line_after_success` and `line_after_failure` turn a latency or an error into a
 * LineStatus. `cached_site_status` keeps a fetched status for 600 seconds on the fixture's fake
 * clock unless forced. `site_status_or_default` falls back to the last good copy, or to defaults,
 * when a fetch fails.
 */
#include "site/status_cache.h"
#include "service/site_status_cache.h"

#include "fakes/service_fixture.h"
#include "support/json.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

using namespace std::chrono_literals;
using test::FakeSite;
using test::RecordedRequest;
using test::Reply;

using test::J;

// Defaults for an empty object: quota_per_unit 500000, display type USD, both exchange rates 1,
// flags false and empty lists.
TEST(ReadSiteStatus, EmptyObjectGivesDefaults) {
  auto s = read_site_status(J("{}"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->system_name, "");
  EXPECT_EQ(s->quota_per_unit, 500000);
  EXPECT_EQ(s->quota_display_type, "USD");
  EXPECT_EQ(s->usd_exchange_rate, 1);
  EXPECT_EQ(s->custom_currency_exchange_rate, 1);
  EXPECT_FALSE(s->register_enabled);
  EXPECT_FALSE(s->captcha_protect_login);
  EXPECT_TRUE(s->announcements.empty());
  EXPECT_TRUE(s->api_info.empty());
}

// Unknown members are ignored, and numbers are not range-checked (negative, or 2^64-1). A null
// list reads as empty, and a null text inside a list entry reads as empty text. A null or wrongly
// typed top-level text, number or flag rejects the status, as does an entry of the wrong shape or
// a root that is not an object.
TEST(ReadSiteStatus, MembersTable) {
  struct Case {
    const char* data;
    bool readable;
  } cases[] = {
      {R"({"system_name":"R","quota_per_unit":500000,"usd_exchange_rate":7.2})", true},
      {R"({"unknown":{"deep":[1,2]},"register_enabled":true})", true},
      {R"({"quota_per_unit":-3,"usd_exchange_rate":18446744073709551615})", true},
      // Null lists are empty, and null texts inside their entries are empty texts.
      {R"({"announcements":null,"api_info":null})", true},
      {R"({"announcements":[{"content":"c","extra":null,"x":1}]})", true},
      {R"({"api_info":[{"route":null,"url":null,"description":null}]})", true},
      // A null text, number or flag spoils the whole status.
      {R"({"docs_link":null})", false},
      {R"({"system_name":null})", false},
      {R"({"server_address":null})", false},
      {R"({"quota_display_type":null})", false},
      {R"({"custom_currency_symbol":null})", false},
      {R"({"quota_per_unit":null})", false},
      {R"({"usd_exchange_rate":null})", false},
      {R"({"custom_currency_exchange_rate":null})", false},
      {R"({"register_enabled":null})", false},
      {R"({"captcha_protect_login":null})", false},
      {R"({"quota_per_unit":"500000"})", false},
      {R"({"register_enabled":1})", false},
      {R"({"system_name":5})", false},
      {R"({"announcements":{}})", false},
      {R"({"announcements":["text"]})", false},
      {R"({"announcements":[{"content":3}]})", false},
      {R"({"api_info":[null]})", false},
      {"null", false},
      {"\"status\"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_site_status(J(c.data)).has_value(), c.readable) << c.data;
  }
}

TEST(ReadSiteStatus, ValuesAndNullEntryTexts) {
  auto s = read_site_status(J(R"({"quota_per_unit":250000,"quota_display_type":"CNY",
      "captcha_protect_login":true,"announcements":null,
      "api_info":[{"route":"qq","url":"https://q.example","description":null}]})"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->quota_per_unit, 250000.0);
  EXPECT_EQ(s->quota_display_type, "CNY");
  EXPECT_EQ(s->docs_link, "");
  EXPECT_EQ(s->custom_currency_exchange_rate, 1);
  EXPECT_TRUE(s->captcha_protect_login);
  EXPECT_TRUE(s->announcements.empty());
  ASSERT_EQ(s->api_info.size(), 1u);
  EXPECT_EQ(s->api_info[0].url, "https://q.example");
  EXPECT_EQ(s->api_info[0].description, "");

  // `publishDate` in the data is read into `publish_date`, and a null `type` becomes empty text.
  s = read_site_status(
      J(R"({"announcements":[{"content":"c","publishDate":"2026-01-01","type":null}]})"));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->announcements.size(), 1u);
  EXPECT_EQ(s->announcements[0].publish_date, "2026-01-01");
  EXPECT_EQ(s->announcements[0].type, "");
}

// Latency is kept in whole milliseconds, cut down, not rounded: 1500999 µs is 1500. Only above
// 1500 does the line get the slow-line note. A failure copies the error's message into the line
// and leaves latency empty.
TEST(LineStatus, LatencyRules) {
  EXPECT_EQ(line_after_success(1500ms), (LineStatus{true, 1500, std::nullopt}));
  EXPECT_EQ(line_after_success(1501ms), (LineStatus{true, 1501, std::string("线路较慢")}));
  EXPECT_EQ(line_after_success(1500999us), (LineStatus{true, 1500, std::nullopt}));
  // A latency that does not fit an unsigned count is absent, not a wrapped number.
  EXPECT_EQ(line_after_success(-5ms), (LineStatus{true, std::nullopt, std::nullopt}));
  EXPECT_EQ(line_after_failure(AppError{"network", "连接超时，请检查网络后重试。"}),
            (LineStatus{false, std::nullopt, std::string("连接超时，请检查网络后重试。")}));
}

class StatusCacheTest : public test::SiteServiceTest {
 protected:
  void SetUp() override { start(); }
  // The line as published in the service snapshot.
  LineStatus line() { return service->snapshot().line; }
  // Counts the status requests that reached the fake server, so a cache hit adds none.
  std::size_t fetches() { return site.server().count("GET", "/api/status"); }
};

// At 599.9 s the copy is still served; at exactly 600 s it is fetched again, so a copy expires
// once its age reaches 600 s.
TEST_F(StatusCacheTest, CachedForSixHundredSeconds) {
  ASSERT_TRUE(cached_site_status(*service, false).ok());
  EXPECT_EQ(fetches(), 1u);
  clock->advance(599s + 900ms);
  ASSERT_TRUE(cached_site_status(*service, false).ok());
  EXPECT_EQ(fetches(), 1u);
  clock->advance(100ms);  // 600 s
  ASSERT_TRUE(cached_site_status(*service, false).ok());
  EXPECT_EQ(fetches(), 2u);
}

// Forcing skips the cached copy and stores the new one, so the next unforced call sees "Renamed"
// without another fetch.
TEST_F(StatusCacheTest, ForceFetchesAgainAndReplacesTheCache) {
  ASSERT_TRUE(cached_site_status(*service, false).ok());
  site.set_status_data(json::object{{"system_name", "Renamed"}});
  auto r = cached_site_status(*service, true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->system_name, "Renamed");
  EXPECT_EQ(fetches(), 2u);
  EXPECT_EQ(cached_site_status(*service, false)->system_name, "Renamed");
}

TEST_F(StatusCacheTest, SlowLineAboveFifteenHundredMilliseconds) {
  // The handler moves the fake clock forward, so the measured latency is exactly 1500 ms and then
  // 1501 ms. This shows the limit is inclusive.
  site.server().route("GET", "/api/status", [this](const RecordedRequest&) {
    clock->advance(1500ms);
    return FakeSite::ok(json::object{});
  });
  ASSERT_TRUE(cached_site_status(*service, true).ok());
  EXPECT_EQ(line(), (LineStatus{true, 1500, std::nullopt}));
  site.server().route("GET", "/api/status", [this](const RecordedRequest&) {
    clock->advance(1501ms);
    return FakeSite::ok(json::object{});
  });
  ASSERT_TRUE(cached_site_status(*service, true).ok());
  EXPECT_EQ(line(), (LineStatus{true, 1501, std::string("线路较慢")}));
}

TEST_F(StatusCacheTest, FailuresAndStaleFallback) {
  site.set_status_data(json::object{{"system_name", "Good"}});
  ASSERT_TRUE(cached_site_status(*service, false).ok());
  const auto good_line = line();
  clock->advance(601s);

  // rate_limited: answered, line untouched.
  site.server().script_once("GET", "/api/status", Reply::json(429, "{}"));
  auto r = cached_site_status(*service, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "rate_limited");
  EXPECT_EQ(line(), good_line);

  // A bad shape (here a null text) is server: line shows it; the stale copy is still served by
  // the fallback.
  site.server().script_once("GET", "/api/status",
                            FakeSite::ok(json::object{{"docs_link", nullptr}}));
  // A status of the wrong shape gets its own server message, unlike the unrecognised-reply text,
  // and that message is also shown as the line.
  r = cached_site_status(*service, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError({"server", "网站返回的数据格式和预期不一致。"}));
  EXPECT_EQ(line(),
            (LineStatus{false, std::nullopt, std::string("网站返回的数据格式和预期不一致。")}));

  // Failed fetches store nothing: the next caller tries again at once, and falls back.
  site.server().script_once("GET", "/api/status", Reply::text(502, "<html>"));
  // Since the failed fetches stored nothing, the fallback fetches again (one more request), gets a
  // 502, and still returns the stale "Good" copy.
  const auto before = fetches();
  EXPECT_EQ(site_status_or_default(*service).system_name, "Good");
  EXPECT_EQ(fetches(), before + 1);
  EXPECT_FALSE(line().ok);

  // Recovery replaces the line and the cache.
  site.set_status_data(json::object{{"system_name", "Back"}});
  // A good fetch replaces both the stored copy and the line.
  EXPECT_EQ(site_status_or_default(*service).system_name, "Back");
  EXPECT_TRUE(line().ok);
}

TEST_F(StatusCacheTest, DefaultsWhenNothingWasEverFetched) {
  // Stopping the server before the first fetch leaves no stale copy, so the defaults come back and
  // the line shows the connect failure.
  site.server().stop();
  auto s = site_status_or_default(*service);
  EXPECT_EQ(s.quota_per_unit, 500000);
  EXPECT_EQ(s.quota_display_type, "USD");
  EXPECT_FALSE(line().ok);
  EXPECT_EQ(line().message, "连不上服务器，请检查网络或代理设置。");
}

}  // namespace
}  // namespace qiro
