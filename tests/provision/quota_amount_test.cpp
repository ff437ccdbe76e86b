/*
 * Table-driven check that amount_to_quota turns a typed amount into a whole quota for the site's
 * display type. Each row either gives the expected quota or, when want is empty, expects the
 * single invalid_input error checked below.
 */
#include "provision/quota_amount.h"

#include <gtest/gtest.h>

#include <limits>

namespace qiro {
namespace {

// The defaults are 500000 quota per unit and rates of 1, so in each row only the overridden
// argument changes the result.
SiteStatus status(std::string type, double per_unit = 500000, double usd = 1, double custom = 1) {
  SiteStatus s;
  s.quota_display_type = std::move(type);
  s.quota_per_unit = per_unit;
  s.usd_exchange_rate = usd;
  s.custom_currency_exchange_rate = custom;
  return s;
}

TEST(AmountToQuota, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Worked rows: 1.5 dollars × 500000 = 750000. 73 yuan ÷ 7.3 = 10 dollars, which gives 5000000.
  // Custom 10 ÷ 4 × 1000 = 2500. A per_unit of 0 acts as 500000, and a rate of -2 acts as 1.
  struct Case {
    const char* what;
    SiteStatus s;
    double amount;
    std::optional<std::int64_t> want;  // none: invalid_input
  } cases[] = {
      {"dollars", status("USD"), 1.5, 750000},
      {"per_unit not positive", status("USD", 0), 2, 1000000},
      {"yuan", status("CNY", 500000, 7.3), 73, 5000000},
      {"yuan, rate not positive", status("CNY", 500000, -2), 1, 500000},
      {"tokens", status("TOKENS"), 1234, 1234},
      {"custom", status("CUSTOM", 1000, 1, 4), 10, 2500},
      {"half away from zero", status("TOKENS"), 2.5, 3},
      {"zero", status("USD"), 0, 0},
      {"largest amount", status("USD"), 1e9, 500'000'000'000'000},
      {"negative", status("USD"), -1, std::nullopt},
      {"too large", status("USD"), 1e9 + 1, std::nullopt},
      {"not finite", status("USD"), inf, std::nullopt},
      {"not a number", status("USD"), nan, std::nullopt},
      // Conversions beyond the signed 64-bit range are refused, not wrapped.
      {"tiny exchange rate", status("CNY", 500000, 1e-12), 1e9, std::nullopt},
      {"huge per_unit", status("USD", 1e300), 1, std::nullopt},
      {"just below 2^63", status("USD", 9.2e18), 1, 9'200'000'000'000'000'000},
      {"exactly 2^63", status("USD", 9223372036854775808.0), 1, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = amount_to_quota(c.s, c.amount);
    if (c.want) {
      ASSERT_TRUE(r.ok()) << c.what;
      EXPECT_EQ(*r, *c.want) << c.what;
    } else {
      ASSERT_FALSE(r.ok()) << c.what;
      EXPECT_EQ(r.error(), app_error("invalid_input", "请输入正确的额度。")) << c.what;
    }
  }
}

}  // namespace
}  // namespace qiro
