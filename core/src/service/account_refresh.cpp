#include "service/account_refresh.h"

#include "service/site_status_cache.h"
#include "site/account.h"

namespace qiro {

// Refreshes run side by side (the loop, each get_state, the command, a log-in, a redeem): none
// waits for another's site read, and each stores what it read, the last to finish winning. A read
// that ends after the session changed stores nothing for the new one.
StateView refresh_account_state(LauncherService& service, bool force) {
  (void)cached_site_status(service, force);
  SiteContext site = service.site_context();
  if (site.session) {
    const Session session = *site.session;
    auto user = fetch_user_self(site, session);
    if (user.ok()) {
      service.keep_user_if_current(session, std::move(user).value(), service.clock().now_millis());
    } else if (user.error().code == code::kUnauthorized) {
      service.clear_session_if_current(session);
    }
  }
  return build_state_view(service);
}

}  // namespace qiro
