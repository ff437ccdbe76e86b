#include "site/account.h"

#include "site/record_reader.h"
#include "site/site_request.h"
#include "site/status_cache.h"

namespace qiro {

std::optional<UserSelf> read_user_self(const json::value& data) {
  RecordReader r(data, {"id", "username", "display_name", "email", "group", "quota", "used_quota"});
  if (!r.valid()) return std::nullopt;
  UserSelf u;
  bool ok = r.required_i64("id", u.id) && r.text("username", u.username) &&
            r.text("display_name", u.display_name) && r.text("email", u.email) &&
            r.text("group", u.group) && r.i64("quota", u.quota) &&
            r.i64("used_quota", u.used_quota);
  if (!ok) return std::nullopt;
  return u;
}

Result<UserSelf> fetch_user_self(LauncherService& service, const Session& session) {
  QIRO_ASSIGN(auto reply,
              send_and_check(authed_request(service, "GET", "/api/user/self", session)));
  auto user = read_user_self(reply.data);
  if (!user) return app_error(code::kServer, "网站返回的数据格式和预期不一致。");
  return std::move(*user);
}

StateView refresh_account_state(LauncherService& service, bool force) {
  {
    service.refreshes_active().fetch_add(1);
    struct Done {
      LauncherService& s;
      ~Done() { s.refreshes_active().fetch_sub(1); }
    } done{service};
    std::lock_guard serial(service.refresh_mutex());
    (void)cached_site_status(service, force);
    auto session = service.with_state([](ServiceState& st) { return st.session; });
    if (session) {
      auto user = fetch_user_self(service, *session);
      if (user.ok()) {
        const auto now = service.clock().now_millis();
        service.with_state([&](ServiceState& st) {
          // A late answer for a session that has since changed is dropped.
          if (st.session == session) st.user = CachedUser{std::move(user).value(), now};
        });
      } else if (user.error().code == code::kUnauthorized) {
        clear_session_if_current(service, *session);
      }
    }
  }
  return build_state_view(service);
}

}  // namespace qiro
