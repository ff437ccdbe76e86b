#pragma once
// Redeem codes: the code's form, the site's redemption and the added amount as display text.

#include "base/app_error.h"
#include "base/json.h"
#include "site/site_context.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qiro {

inline constexpr std::size_t kRedeemCodeMaxChars = 200;

// The trimmed code, or invalid_input for an empty, too long or control-bearing one.
Result<std::string> check_redeem_code(std::string_view code);

// The added quota of the site's "data": integers as they are (saturated), fractions cut toward
// zero, anything else 0.
std::int64_t redeemed_quota(const json::value& data);

// Redeems a checked code on the site; the quota it added.
Result<std::int64_t> redeem_on_site(const SiteContext& site, const Session& session,
                                    std::string_view code);

}  // namespace qiro
