/*
 * Serves the market command. After requiring a login, it fetches the site's pricing and passes
 * that result, with the session, through clear_session_if_unauthorized, then combines the pricing
 * with the site status into market JSON.
 */
#include "billing/market_commands.h"

#include "models/market.h"
#include "site/pricing.h"
#include "site/session.h"
#include "site/site_request.h"
#include "site/status_cache.h"

namespace qiro {

Result<json::value> market(LauncherService& service) {
  QIRO_ASSIGN(Session session, require_login(service));
  QIRO_ASSIGN(RawPricing pricing,
              clear_session_if_unauthorized(service, fetch_pricing(service, session), session));
  // The status falls back to a default, so only the login and the pricing read can fail the
  // command.
  SiteStatus status = site_status_or_default(service);
  return json::value(market_json(build_market(pricing, status)));
}

void register_market_commands(Dispatcher& dispatcher) {
  dispatcher.add(CommandSpec{
      "market", {}, [](LauncherService& service, const CommandArgs&) { return market(service); }});
}

}  // namespace qiro
