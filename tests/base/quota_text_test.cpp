/*
 * Tests how a raw quota count is turned into display text and a numeric amount, according to a
 * site's display type, quota per unit and exchange rates.
 */
#include "base/quota_text.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

// Defaults describe a plain USD site: 500000 quota per unit, a rate of 1, no custom symbol and a
// custom rate of 1.
SiteStatus status(std::string type, double per = 500000, double usd = 1, std::string sym = "",
                  double custom = 1) {
  SiteStatus s;
  s.quota_display_type = std::move(type);
  s.quota_per_unit = per;
  s.usd_exchange_rate = usd;
  s.custom_currency_symbol = std::move(sym);
  s.custom_currency_exchange_rate = custom;
  return s;
}

// USD: 1,000,000 / 500,000 = 2 gives "$2.00", and a zero or negative per-unit value falls back to
// 500000. CNY multiplies by the USD rate: 500,000 / 500,000 × 7.3 gives "¥7.30". Lowercase "cny"
// is read as USD. TOKENS shows the raw count. CUSTOM uses the custom rate and symbol, strips
// direction controls from the symbol, and uses "¤" for an empty symbol or one made only of
// controls.
TEST(QuotaText, Table) {
  struct Case {
    SiteStatus s;
    std::int64_t quota;
    std::string text;
    double amount;
  } cases[] = {
      {status("USD"), 1'000'000, "$2.00", 2},
      {status("USD", 0), 1'000'000, "$2.00", 2},
      {status("USD", -1), 1'000'000, "$2.00", 2},
      {status("CNY", 500000, 7.3), 500'000, "¥7.30", 7.3},
      {status("cny", 500000, 7.3), 500'000, "$1.00", 1},
      {status("TOKENS"), 123456, "123456", 123456},
      {status("CUSTOM", 500000, 1, "", 2), 500'000, "¤2.00", 2},
      {status("CUSTOM", 500000, 1, "€", 0.5), 500'000, "€0.50", 0.5},
      {status("CUSTOM", 500000, 1, "\u2066€\u2069", 0.5), 500'000, "€0.50", 0.5},
      {status("CUSTOM", 500000, 1, "\u202E\u200E", 2), 500'000, "¤2.00", 2},
      {status("CNY", 500000, 0), 500'000, "¥0.00", 0},
      {status("USD"), -250'000, "$-0.50", -0.5},
  };
  for (const auto& c : cases) {
    auto t = quota_text(c.s, c.quota);
    EXPECT_EQ(t.text, c.text) << c.s.quota_display_type << " " << c.quota;
    EXPECT_DOUBLE_EQ(t.amount, c.amount) << c.s.quota_display_type << " " << c.quota;
  }
}

// Small amounts get four decimals: 1,000 / 500,000 = 0.002 gives "$0.0020". A nonzero amount below
// 0.0001 shows as "<" plus the smallest step, as with 10 / 500,000 = 0.00002. With CNY at a rate
// of 7, 10 gives 0.00014, shown as "¥0.0001", while 5 gives 0.00007, shown as "<¥0.0001". Zero and
// $10 keep two decimals.
TEST(PriceText, Table) {
  struct Case {
    SiteStatus s;
    std::int64_t quota;
    std::string text;
  } cases[] = {
      {status("USD"), 10, "<$0.0001"},
      {status("USD"), 1'000, "$0.0020"},
      {status("USD"), 0, "$0.00"},
      {status("USD"), -1'000, "$-0.0020"},
      {status("USD"), 5'000'000, "$10.00"},
      {status("TOKENS"), 42, "42"},
      {status("CNY", 500000, 7), 10, "¥0.0001"},
      {status("CNY", 500000, 7), 5, "<¥0.0001"},
      {status("CUSTOM", 500000, 1, "\u202Bpt\u202C"), 5, "<pt0.0001"},
  };
  for (const auto& c : cases) EXPECT_EQ(price_text(c.s, c.quota), c.text) << c.quota;
}

}  // namespace
}  // namespace qiro
