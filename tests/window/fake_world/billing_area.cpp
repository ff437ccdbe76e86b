// The wallet, the request log and the shop of the real-window test: top-up settings and orders
// that count as paid a few seconds after they were placed, redeem codes, a request log of 57
// requests today and 5 three days ago (read in pages of 50 and totalled by time range), and a
// fake shop of four products in two categories whose address reaches the launcher.
//
// "Today" is the local day (TZ, else /etc/localtime, as for the launcher and its page) of the
// read: the log is placed when it is first read on a day, and placed anew when a read falls on
// another day, so that its 57 requests are today's at whatever hour the run reads them, even at
// 00:01 (scripts/test runs the window and self-test runs once more at that hour).
//
// The self-test driver's expectations (frontend/src/selftest/fixture.ts) name these values: the
// log's first row, its totals for today and the week, the codes, and the shop's cards.

#include "fakes/fake_shop.h"
#include "fakes/fake_wallet.h"
#include "world.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

namespace json = boost::json;

namespace {

constexpr int kTodayLogs = 57;
constexpr int kOlderLogs = 5;

// The first second of the hour <hour> of the local day <days_back> days before <at>'s, or of
// the first hour after it that the day has (a day may start with a clock change).
std::int64_t local_hour(std::int64_t at, int days_back, int hour) {
  const std::time_t t = static_cast<std::time_t>(at);
  std::tm date{};
  localtime_r(&t, &date);
  date.tm_mday -= days_back;
  date.tm_hour = 12;  // an hour that every day has
  date.tm_min = 0;
  date.tm_sec = 0;
  date.tm_isdst = -1;
  std::mktime(&date);  // normalises the date
  for (int h = hour; h < 24; ++h) {
    std::tm tm = date;
    tm.tm_hour = h;
    tm.tm_isdst = -1;
    const std::time_t start = std::mktime(&tm);  // tm becomes the local time it is
    if (tm.tm_mday == date.tm_mday && tm.tm_hour >= h) return static_cast<std::int64_t>(start);
  }
  return at;
}

// What the site's request log holds at <at>, newest first. Today's requests lie between the
// start of <at>'s local day and <at>: 20 s apart and the newest 30 s before <at> once the day is
// old enough, early in the day closer together (in the day's first minute several share a
// second), never before its start. The older ones lie around noon three days before, well inside
// the last seven days whatever the hour and the clock changes.
json::array request_log(std::int64_t at) {
  const std::int64_t day = std::min(local_hour(at, 0, 0), at);
  const std::int64_t newest = at - std::min<std::int64_t>(30, (at - day) / 2);
  const std::int64_t span = std::min<std::int64_t>((kTodayLogs - 1) * 20, newest - day);
  const std::int64_t older = local_hour(at, 3, 12);
  json::array logs;
  for (int i = 0; i < kTodayLogs; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "req-selftest-%03d", i);
    logs.push_back(json::object{
        {"created_at", newest - span * i / (kTodayLogs - 1)},
        {"model_name", i % 2 == 0 ? "gpt-5" : "claude-sonnet-4-5"},
        {"token_name", "selftest-key"},
        {"quota", 10000},
        {"prompt_tokens", 12000 + i},
        {"completion_tokens", 678},
        {"use_time", 3},
        {"is_stream", true},
        {"group", "default"},
        {"request_id", id},
        {"ip", "203.0.113.9"},
        {"channel", 5},
        {"channel_name", "upstream-5"},
        {"other",
         R"({"frt": 1500, "model_ratio": 1.25, "completion_ratio": 4, "cache_tokens": 2048,)"
         R"( "cache_ratio": 0.1, "group_ratio": 1, "admin_info": {"use_channel": [5]}})"},
    });
  }
  for (int i = 0; i < kOlderLogs; ++i) {
    logs.push_back(json::object{
        {"created_at", older - i * 600},
        {"model_name", "gpt-5-mini"},
        {"token_name", "selftest-key"},
        {"quota", 100000},
        {"prompt_tokens", 900},
        {"completion_tokens", 90},
        {"use_time", 1},
        {"is_stream", false},
        {"group", "default"},
        {"request_id", "req-selftest-old-" + std::to_string(i)},
        {"other", R"({"model_ratio": 0.125, "completion_ratio": 8, "group_ratio": 1})"},
    });
  }
  return logs;
}

// Four products in the categories 会员 and Team: a picture that loads and one that does not, a
// sold-out card, and the stock texts.
constexpr const char* kShopProducts = R"({"data": [
  {"slug": "plus-monthly", "title": "Plus 月卡|会员|1 个月", "price_amount": "25.00",
   "category_id": 1, "images": ["/uploads/plus.png"], "stock_status": "unlimited"},
  {"slug": "pro-yearly", "title": "Pro 年卡|12 个月", "price_amount": 1999, "category_id": 1,
   "is_sold_out": true},
  {"slug": "team-quarter", "title": "Team|三个月", "price_amount": 99.9, "category_id": 2,
   "images": ["/uploads/missing.png"], "stock_display": "exact", "auto_stock_available": 7},
  {"slug": "gift-card", "title": "礼品卡|电子版", "price_amount": "9.9", "category_id": 2,
   "stock_status": "in_stock"}
]})";

}  // namespace

QIRO_WINDOW_AREA(billing) {
  // Both live as long as the program: the areas only set up what the servers answer.
  static auto wallet = std::make_unique<qiro::test::FakeWallet>(world.site);
  static auto shop = std::make_unique<qiro::test::FakeShop>();
  wallet->set_auto_pay_after(std::chrono::seconds(4));
  wallet->add_code("WINDOW-GIFT", 500000);
  wallet->add_code("SELFTEST-FIVE", 5 * 500000);
  wallet->set_redeem_refusal("兑换失败：兑换码无效或已被使用");
  // Placed at the first read of a local day, kept for the reads of the same day.
  wallet->set_log_source(
      [placed_day = std::int64_t{-1}, logs = json::array{}](std::int64_t at) mutable {
        if (const std::int64_t day = local_hour(at, 0, 0); day != placed_day) {
          placed_day = day;
          logs = request_log(at);
          std::fprintf(stderr, "window world: the request log placed at local time %s\n",
                       qiro::window_test::local_time_text(at).c_str());
        }
        return logs;
      });
  shop->set_products_body(kShopProducts);
  world.set_env("QIRO_SHOP_URL", shop->origin());
}
