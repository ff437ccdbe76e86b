/*
 * Tests how currency_view turns a SiteStatus into the symbol, rate and tokens flag used to show
 * prices, and how that view is written as JSON. The table shows that the display type is matched
 * exactly, with case and blanks significant. Anything other than CNY, CUSTOM or TOKENS gives the
 * dollar view at rate 1. A rate that is zero, negative or NaN is replaced by 1. The JSON test
 * fixes the member order and writes a non-finite rate as null.
 */
#include "models/currency_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qiro {
namespace {

// Sets only the four currency fields; by default both rates are 1 and the custom symbol is empty.
SiteStatus status(std::string type, double usd = 1, std::string symbol = "", double custom = 1) {
  SiteStatus s;
  s.quota_display_type = std::move(type);
  s.usd_exchange_rate = usd;
  s.custom_currency_symbol = std::move(symbol);
  s.custom_currency_exchange_rate = custom;
  return s;
}

TEST(CurrencyView, Table) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    SiteStatus in;
    CurrencyView out;
  };
  // CNY takes usd_exchange_rate, while CUSTOM takes custom_currency_exchange_rate and ignores the
  // USD rate. An empty custom symbol becomes ¤, but blanks around a symbol are kept as given.
  // TOKENS always yields an empty symbol, rate 1 and tokens true, whatever the rates say.
  const std::vector<Case> cases = {
      {SiteStatus{}, {"$", 1, false}},
      {status("USD", 7.2), {"$", 1, false}},
      {status("cny", 7.2), {"$", 1, false}},
      {status(" CNY", 7.2), {"$", 1, false}},
      {status("CNY", 7.2), {"¥", 7.2, false}},
      {status("CNY", 0), {"¥", 1, false}},
      {status("CNY", -3), {"¥", 1, false}},
      {status("CNY", nan), {"¥", 1, false}},
      {status("CUSTOM", 7.2, "", 0.5), {"¤", 0.5, false}},
      {status("CUSTOM", 7.2, " € ", 0), {" € ", 1, false}},
      {status("CUSTOM", 7.2, "pts", -2), {"pts", 1, false}},
      // The symbol is shown without bidirectional formatting characters; none left is none.
      {status("CUSTOM", 7.2, "\u202E€\u202C", 2), {"€", 2, false}},
      {status("CUSTOM", 7.2, "\u2067\u200F", 2), {"¤", 2, false}},
      {status("TOKENS", 7.2, "pts", 3), {"", 1, true}},
      {status("TOKENS", -1, "", nan), {"", 1, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.quota_display_type);
    EXPECT_EQ(currency_view(c.in), c.out);
  }
}

TEST(CurrencyView, JsonOrderAndNonFiniteRate) {
  EXPECT_EQ(to_json(record_json(CurrencyView{"", 1, true})),
            R"({"symbol":"","rate":1,"tokens":true})");
  // An infinite rate cannot be written as a JSON number, so it appears as null while the other
  // members stay unchanged.
  EXPECT_EQ(to_json(record_json(CurrencyView{"¥", std::numeric_limits<double>::infinity(), false})),
            R"({"symbol":"¥","rate":null,"tokens":false})");
}

}  // namespace
}  // namespace qiro
