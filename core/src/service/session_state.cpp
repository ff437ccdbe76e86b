#include "service/session_state.h"

#include "service/account_refresh.h"

namespace qiro {

Status complete_login(LauncherService& service, const std::string& cookie, std::int64_t user_id,
                      const std::string& username) {
  const Session session{cookie, user_id};
  QIRO_TRY(
      service.secret_store().set(session_secret_key(service.origin()), session_json_text(session)));
  service.keep_session(session, username);
  (void)refresh_account_state(service, false);
  if (service.session() != session) {
    return app_error(code::kServer,
                     "登录没有完成：网站没有接受这次的登录凭证。请再试一次；一直这样请联系客服。");
  }
  return {};
}

Result<LoggedIn> open_logged_in(LauncherService& service) {
  SiteContext site = service.site_context();
  QIRO_ASSIGN(Session session, require_login(site));
  return LoggedIn{service, std::move(site), std::move(session)};
}

}  // namespace qiro
