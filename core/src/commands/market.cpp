/*
 * Fetches pricing through the logged-in session and builds the market view from it and the site
 * status, or its default.
 */
#include "commands/market.h"

#include "service/session_state.h"
#include "site/pricing.h"

namespace qiro {

Result<MarketView> market(LauncherService& service) {
  QIRO_ASSIGN(auto in, open_logged_in(service));
  QIRO_ASSIGN(RawPricing pricing, in.call(fetch_pricing));
  return build_market(pricing, in.site.status_or_default());
}

}  // namespace qiro
