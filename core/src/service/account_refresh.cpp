#include "service/account_refresh.h"

#include "service/session_state.h"
#include "service/site_status_cache.h"
#include "site/account.h"

namespace qiro {

StateView refresh_account_state(LauncherService& service, bool force) {
  {
    std::lock_guard serial(service.refresh_mutex());
    (void)cached_site_status(service, force);
    SiteContext site = service.site_context();
    if (site.session) {
      const Session session = *site.session;
      auto user = fetch_user_self(site, session);
      if (user.ok()) {
        const auto now = service.clock().now_millis();
        service.with_state([&](ServiceState& st) {
          // A late answer for a session that has since changed is dropped.
          if (st.session == session) st.user = CachedUser{std::move(user).value(), now};
        });
      } else if (user.error().code == code::kUnauthorized) {
        clear_session_if_current(service, session);
      }
    }
  }
  return build_state_view(service);
}

}  // namespace qiro
