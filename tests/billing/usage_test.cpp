/*
 * Tests the billing usage helpers and the commands built on them, using a fake site. The pure
 * helpers come first: clamping the day-start timestamp, reading quota and total numbers from site
 * JSON, clamping the log page and deciding if more pages follow, and checking log filters and
 * queries. The commands then run against a BillingTest fixture whose wallet data and scripted
 * replies shape the site's answers. The requests the site recorded show the order of calls: usage
 * asks for the day stat before the week stat, and usage_logs checks its filters before the session
 * and fetches the log page before its stat.
 */
#include "billing/usage_logs.h"
#include "billing/usage_totals.h"

#include "billing_fixture.h"
#include "support/json.h"

#include <limits>

namespace qiro {
namespace {

using test::BillingTest;
using test::FakeSite;
using test::Reply;

using test::J;

// A sent start is kept only within the last 172,800 seconds up to now, both ends included;
// otherwise it falls back to now - 86,400. For example, now - 172,801 is one second too old and
// becomes now - 86,400, as do a future start, 0 and the largest uint64.
TEST(EffectiveDayStart, ClampsToTheLastTwoDays) {
  const std::int64_t now = 1'700'000'000;
  struct Case {
    std::uint64_t sent;
    std::int64_t want;
  } cases[] = {
      {static_cast<std::uint64_t>(now - 3600), now - 3600},
      {static_cast<std::uint64_t>(now), now},
      {static_cast<std::uint64_t>(now - 172'800), now - 172'800},
      {static_cast<std::uint64_t>(now - 172'801), now - 86'400},
      {static_cast<std::uint64_t>(now + 1), now - 86'400},
      {0, now - 86'400},
      {18446744073709551615ULL, now - 86'400},
  };
  for (const auto& c : cases) EXPECT_EQ(effective_day_start(c.sent, now), c.want) << c.sent;
}

// Fractions are cut off (1234.9 gives 1234). Numbers past int64 stop at INT64_MAX. A string, a
// missing key or a null document gives 0.
TEST(StatQuota, ReadsNumbers) {
  EXPECT_EQ(stat_quota(J(R"({"quota": 1234})")), 1234);
  EXPECT_EQ(stat_quota(J(R"({"quota": 1234.9})")), 1234);
  EXPECT_EQ(stat_quota(J(R"({"quota": 18446744073709551615})")), INT64_MAX);
  EXPECT_EQ(stat_quota(J(R"({"quota": 1e300})")), INT64_MAX);
  EXPECT_EQ(stat_quota(J(R"({"quota": "5"})")), 0);
  EXPECT_EQ(stat_quota(J(R"({})")), 0);
  EXPECT_EQ(stat_quota(J("null")), 0);
}

// The page is clamped to 1..200. More pages follow while page * rows is still below the total, but
// never at page 200. For example, page 2 with 50 rows reaches 100 of 120, so there are more, while
// page 200 with 50 rows of 100,000 has none because of the cap.
TEST(LogPaging, PageCapAndMore) {
  EXPECT_EQ(effective_log_page(0), 1);
  EXPECT_EQ(effective_log_page(1), 1);
  EXPECT_EQ(effective_log_page(200), 200);
  EXPECT_EQ(effective_log_page(250), 200);
  struct Case {
    std::int64_t page;
    std::size_t rows;
    std::int64_t total;
    bool more;
  } cases[] = {
      {3, 20, 120, false},     {2, 50, 120, true},       {1, 50, 50, false},
      {199, 50, 100000, true}, {200, 50, 100000, false}, {1, 0, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(log_has_more(c.page, c.rows, c.total), c.more) << c.page;
  // A negative total, one past int64 or a string total all read as 0.
  EXPECT_EQ(log_total(J(R"({"total": -3})")), 0);
  EXPECT_EQ(log_total(J(R"({"total": 18446744073709551615})")), 0);
  EXPECT_EQ(log_total(J(R"({"total": "9"})")), 0);
  EXPECT_EQ(log_total(J(R"({"total": 9})")), 9);
}

TEST(LogFilters, TrimmedAndBounded) {
  // Blanks around the filter are trimmed before the length check, so 100 characters plus padding
  // still pass.
  EXPECT_EQ(check_log_filter("  " + std::string(100, 'm') + "  ").value(), std::string(100, 'm'));
  EXPECT_EQ(check_log_filter(std::string(101, 'm')).error(),
            (AppError{"invalid_input", "筛选条件过长。"}));
  // The literal is split so the hex escape stays \x01 and does not take in the b. A control
  // character gets the same message as an over-long filter.
  EXPECT_EQ(check_log_filter("a\x01"
                             "b")
                .error()
                .message,
            "筛选条件过长。");
  // A start one past INT64_MAX reads as 0 instead of failing, while a start of -1 fails.
  auto q =
      read_log_query(J(R"({"page": 3, "start": 9223372036854775808, "end": 5, "model": "m"})"));
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q->page, 3u);
  EXPECT_EQ(q->start, 0);
  EXPECT_EQ(q->end, 5);
  // A page of 2^32, a negative page or start, a non-string model and a fractional page are all
  // rejected.
  for (auto bad : {R"({"page": 4294967296})", R"({"page": -1})", R"({"start": -1})",
                   R"({"model": 3})", R"({"page": 1.5})"}) {
    EXPECT_EQ(read_log_query(J(bad)).error().code, "invalid_input") << bad;
  }
}

// now() is the fake clock in whole seconds. sent() returns the site's recorded requests with
// exactly this path, in the order they arrived.
class UsageCommands : public BillingTest {
 protected:
  std::int64_t now() const { return static_cast<std::int64_t>(clock->now_millis() / 1000); }
  std::vector<test::RecordedRequest> sent(std::string_view path) {
    std::vector<test::RecordedRequest> out;
    for (auto& r : site.server().requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
};

TEST_F(UsageCommands, TodayAndWeekWindows) {
  // 1,250,000 quota units show as $2.50, so 500,000 units make one dollar here.
  wallet.set_stat_quota(1'250'000);
  auto r = usage(*service, static_cast<std::uint64_t>(now() - 3600));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(to_json(record_json(*r)), R"({"today":"$2.50","week":"$2.50"})");
  auto stats = sent("/api/log/self/stat");
  // One stat request for today and one for the week, in that order.
  ASSERT_EQ(stats.size(), 2u);
  const auto day = now() - 3600;
  EXPECT_EQ(stats[0].query, "type=2&end_timestamp=" + std::to_string(now()) +
                                "&start_timestamp=" + std::to_string(day));
  // The week starts six days (518,400 s) before the day start.
  EXPECT_EQ(stats[1].query_param("start_timestamp"), std::to_string(day - 518'400));
}

TEST_F(UsageCommands, TokensAndFailures) {
  // With the TOKENS display type, quota is shown as a raw count and not as dollars.
  site.set_status_data(J(R"({"quota_display_type": "TOKENS"})"));
  wallet.set_stat_quota(1234);
  EXPECT_EQ(to_json(record_json(usage(*service, 0).value())), R"({"today":"1234","week":"1234"})");

  site.server().clear_requests();
  // A 401 on the day stat ends the command and clears the session.
  site.server().script_once("GET", "/api/log/self/stat", FakeSite::unauthorized());
  EXPECT_EQ(usage(*service, 0).error().code, "unauthorized");
  EXPECT_EQ(sent("/api/log/self/stat").size(), 1u);  // the week is not asked for
  EXPECT_FALSE(logged_in());
}

TEST_F(UsageCommands, LogPageRequestAndAnswer) {
  wallet.set_logs_data(J(R"({"total": 120, "items": [
      {"created_at": 1700000000, "model_name": "gpt-5", "token_name": "k1", "quota": 1000,
       "prompt_tokens": 1200, "completion_tokens": 300, "use_time": 3, "is_stream": true,
       "group": "default", "other": "{\"frt\": 1500, \"model_ratio\": 1.25, \"completion_ratio\": 4}"}
  ]})"));
  // This stat quota becomes the page's total cost of $1.00.
  wallet.set_stat_quota(500000);
  // page above the cap, an end in the future (replaced by now), a filter with blanks around it
  auto r = usage_logs(*service,
                      json::object{{"page", 250}, {"end", now() + 100}, {"model", "  gpt-5 "}});
  ASSERT_TRUE(r.ok()) << r.error();
  const json::object o = record_json(*r).as_object();
  // Page 250 is clamped to 200, and at the cap hasMore is false.
  EXPECT_EQ(o.at("page"), 200);
  EXPECT_EQ(o.at("hasMore"), false);
  EXPECT_EQ(o.at("total"), 120);
  EXPECT_EQ(o.at("cost"), "$1.00");
  const auto& row = o.at("rows").as_array().at(0).as_object();
  // 1000 / 500,000 gives $0.0020. firstMs comes from frt in the other JSON, and speed is 300
  // completion tokens over 3 seconds.
  EXPECT_EQ(row.at("cost"), "$0.0020");
  EXPECT_EQ(row.at("firstMs"), 1500);
  EXPECT_EQ(row.at("speed"), 100);
  // model_ratio 1.25 shows as $2.50, and that times completion_ratio 4 shows as $10.00.
  EXPECT_EQ(row.at("summary"), "$2.50 / $10.00");
  auto page = sent("/api/log/self");
  ASSERT_EQ(page.size(), 1u);
  // The end is replaced by now, the model filter is sent trimmed, and page_size is fixed at 50.
  EXPECT_EQ(page[0].query, "type=2&end_timestamp=" + std::to_string(now()) +
                               "&model_name=gpt-5&p=200&page_size=50");
  // The stat request has the same filters but no paging and no start_timestamp.
  EXPECT_EQ(sent("/api/log/self/stat").at(0).query,
            "type=2&end_timestamp=" + std::to_string(now()) + "&model_name=gpt-5");
}

// Counts the site gives past what fits come back as the largest, through the command: the two
// cache write counts add up to at most the largest, and the speed is never negative.
TEST_F(UsageCommands, LogPageCountsPastTheLargestShowTheLargest) {
  // Each cache write count is 6e18, so their sum passes INT64_MAX. The completion count of
  // INT64_MAX over a use_time of 1 does the same for the speed.
  wallet.set_logs_data(J(R"({"total": 1, "items": [
      {"created_at": 1700000000, "model_name": "gpt-5", "token_name": "k1", "quota": 1,
       "prompt_tokens": 1, "completion_tokens": 9223372036854775807, "use_time": 1,
       "is_stream": true, "group": "default",
       "other": "{\"cache_creation_tokens_5m\": 6e18, \"cache_creation_tokens_1h\": 6e18}"}
  ]})"));
  auto r = usage_logs(*service, json::object{});
  ASSERT_TRUE(r.ok()) << r.error();
  const json::object o = record_json(*r).as_object();
  const auto& row = o.at("rows").as_array().at(0).as_object();
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(row.at("writeTokens"), kLargest);
  EXPECT_EQ(row.at("speed"), kLargest);
  const std::string details = to_json(row.at("sections"));
  EXPECT_NE(details.find("9223372036854775807 tokens / 秒"), std::string::npos) << details;
  // No wrapped negative number appears anywhere in the details.
  EXPECT_EQ(details.find("-9"), std::string::npos) << details;
}

TEST_F(UsageCommands, LogPageFailures) {
  log_out();  // the filters are checked before the session
  EXPECT_EQ(usage_logs(*service, json::object{{"keyName", std::string(101, 'k')}}).error().message,
            "筛选条件过长。");
  EXPECT_EQ(usage_logs(*service, json::object{}).error().code, "need_login");
  log_in();
  // Neither failure reached the log endpoint.
  EXPECT_TRUE(sent("/api/log/self").empty());

  // Null items count as no rows and keep the total.
  wallet.set_logs_data(J(R"({"total": 7, "items": null})"));
  auto empty = usage_logs(*service, json::object{});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(record_json(*empty).at("total"), 7);
  EXPECT_TRUE(record_json(*empty).at("rows").as_array().empty());

  wallet.set_logs_data(J(R"({"total": 7, "items": {}})"));
  EXPECT_EQ(usage_logs(*service, json::object{}).error(),
            (AppError{"server", "网站返回的数据格式和预期不一致。"}));
  wallet.set_logs_data(J(R"({"items": [{"quota": "1"}]})"));
  EXPECT_EQ(usage_logs(*service, json::object{}).error().code, "server");
  site.server().clear_requests();
  wallet.set_logs_data(J(R"({"items": []})"));
  // The page request fails first, so the stat is never asked for.
  site.server().script_once("GET", "/api/log/self", Reply::json(429, ""));
  EXPECT_EQ(usage_logs(*service, json::object{}).error().code, "rate_limited");
  EXPECT_TRUE(sent("/api/log/self/stat").empty());
}

}  // namespace
}  // namespace qiro
