#include "commands/market.h"

#include "models/market.h"
#include "service/session_state.h"
#include "site/pricing.h"
#include "site/session.h"

namespace qiro {

Result<json::value> market(LauncherService& service) {
  SiteContext site = service.site_context();
  QIRO_ASSIGN(Session session, require_login(site));
  QIRO_ASSIGN(RawPricing pricing,
              clear_session_if_unauthorized(service, fetch_pricing(site, session), session));
  return json::value(market_json(build_market(pricing, site.status_or_default())));
}

}  // namespace qiro
