/*
 * Turns a quota count into display text. "TOKENS" sites show the raw count; all others divide by
 * quota_per_unit and show USD, CNY (via usd_exchange_rate) or the site's custom currency.
 * quota_text always rounds to two decimals, while price_text keeps small prices visible.
 */
#include "base/quota_text.h"

#include "base/text.h"

#include <cmath>
#include <cstdio>

namespace qiro {
namespace {

struct Shown {
  std::string symbol;
  double amount = 0;
};

double units_of(const SiteStatus& s, std::int64_t quota) {
  double per = s.quota_per_unit;
  // Example: quota 1,000,000 at the default 500000 per unit gives 2 units. A zero, negative or NaN
  // rate from the site falls back to 500000, so the division never yields an infinity.
  if (!(per > 0)) per = 500000;  // also catches NaN
  return static_cast<double>(quota) / per;
}

Shown shown(const SiteStatus& s, std::int64_t quota) {
  double units = units_of(s, quota);
  if (s.quota_display_type == "CNY") return {"¥", units * s.usd_exchange_rate};
  if (s.quota_display_type == "CUSTOM") {
    return {custom_currency_symbol(s), units * s.custom_currency_exchange_rate};
  }
  return {"$", units};
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string out = buf;
  // Rounding a tiny negative amount must not show "-0.00".
  if (out.starts_with("-")) {
    // Example: -0.001 at two decimals prints "-0.00"; only '-', '0' and '.' remain, so the sign is
    // dropped.
    bool zero = out.find_first_not_of("-0.") == std::string::npos;
    if (zero) out.erase(0, 1);
  }
  return out;
}

}  // namespace

std::string custom_currency_symbol(const SiteStatus& status) {
  std::string symbol = shown_text(status.custom_currency_symbol);
  return symbol.empty() ? "¤" : symbol;
}

QuotaText quota_text(const SiteStatus& status, std::int64_t quota) {
  if (status.quota_display_type == "TOKENS") {
    return {std::to_string(quota), static_cast<double>(quota)};
  }
  Shown s = shown(status, quota);
  return {s.symbol + fixed(s.amount, 2), s.amount};
}

std::string price_text(const SiteStatus& status, std::int64_t quota) {
  if (status.quota_display_type == "TOKENS") return std::to_string(quota);
  Shown s = shown(status, quota);
  double v = s.amount;
  // Example: 0.00005 gives "<$0.0001" and 0.005 gives "$0.0050"; zero and amounts of at least 0.01
  // in size keep two decimals.
  if (v > 0 && v < 0.0001) return "<" + s.symbol + "0.0001";
  if (v != 0 && std::fabs(v) < 0.01) return s.symbol + fixed(v, 4);
  return s.symbol + fixed(v, 2);
}

}  // namespace qiro
