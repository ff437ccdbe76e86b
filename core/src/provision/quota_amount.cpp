/*
 * Converts a key's money amount into the site's integer quota units, following the site's display
 * currency. amount_to_quota checks the amount, scales it by quota_per_unit and an exchange rate,
 * rounds it, and refuses any result that an int64 cannot hold.
 */
#include "provision/quota_amount.h"

#include <cmath>

namespace qiro {
namespace {

AppError bad_amount() {
  return app_error(code::kInvalidInput, "请输入正确的额度。");
}

double positive_or_one(double rate) {
  // A zero or negative rate becomes 1, so the division never divides by zero and never flips the
  // sign.
  return rate > 0 ? rate : 1;
}

}  // namespace

Result<std::int64_t> amount_to_quota(const SiteStatus& status, double amount) {
  if (!std::isfinite(amount) || amount < 0 || amount > kMaxKeyAmount) return bad_amount();
  // A site that reports no positive quota_per_unit gets 500000 units per currency unit.
  const double per_unit = status.quota_per_unit > 0 ? status.quota_per_unit : 500000;
  double quota = 0;
  if (status.quota_display_type == "CNY") {
    // For example, per_unit 500000, usd_exchange_rate 7.3 and amount 73 give 500000 * 10 =
    // 5,000,000 quota.
    quota = per_unit * (amount / positive_or_one(status.usd_exchange_rate));
  } else if (status.quota_display_type == "TOKENS") {
    // Token display takes the amount as the quota itself, without per_unit.
    quota = amount;
  } else if (status.quota_display_type == "CUSTOM") {
    quota = per_unit * (amount / positive_or_one(status.custom_currency_exchange_rate));
  } else {
    // Any other display type, or none, multiplies the amount by per_unit directly.
    quota = per_unit * amount;
  }
  const double rounded = std::round(quota);
  // 2^63 is exactly representable; anything at or above it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  // Casting a double outside the int64 range is undefined, so such values are refused before the
  // cast.
  if (!std::isfinite(rounded) || rounded >= kLimit || rounded < -kLimit) return bad_amount();
  return static_cast<std::int64_t>(rounded);
}

}  // namespace qiro
