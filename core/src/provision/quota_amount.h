#pragma once
// A key's money amount as the site's quota units, the way the key editor converts it.

#include "base/app_error.h"
#include "base/site_status.h"

#include <cstdint>

namespace qiro {

inline constexpr double kMaxKeyAmount = 1'000'000'000;

// The amount must be finite, not negative and at most 1,000,000,000; it is converted by the
// site's display currency and rounded to the nearest unit (halves away from zero). A result that
// does not fit a signed 64-bit integer (a tiny exchange rate, a huge quota_per_unit) is refused
// like a bad amount: invalid_input "请输入正确的额度。".
Result<std::int64_t> amount_to_quota(const SiteStatus& status, double amount);

}  // namespace qiro
