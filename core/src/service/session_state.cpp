#include "service/session_state.h"

#include "service/account_refresh.h"

namespace qiro {
namespace {

// Removes the session and everything tied to it; the caller holds the state lock.
void clear_session_locked(LauncherService& service, ServiceState& st) {
  st.session.reset();
  st.user.reset();
  st.pending_login.reset();
  // The last user's record stays, so that the log-in form offers the user name again after a
  // log-out or an expired session; it holds no password and no session. Only when the stored
  // session cannot be deleted does the record go too: at the next start it would read that
  // session back in.
  if (!service.secret_store().remove(session_secret_key(service.origin())).ok()) {
    st.persisted.session_user.reset();
  }
  (void)service.save_state_locked();
}

}  // namespace

void clear_session(LauncherService& service) {
  std::lock_guard lock(service.state_mutex());
  clear_session_locked(service, service.state_unlocked());
}

bool clear_session_if_current(LauncherService& service, const Session& used) {
  std::lock_guard lock(service.state_mutex());
  auto& st = service.state_unlocked();
  if (!st.session || *st.session != used) return false;
  clear_session_locked(service, st);
  return true;
}

Status complete_login(LauncherService& service, const std::string& cookie, std::int64_t user_id,
                      const std::string& username) {
  const Session session{cookie, user_id};
  QIRO_TRY(
      service.secret_store().set(session_secret_key(service.origin()), session_json_text(session)));
  {
    std::lock_guard lock(service.state_mutex());
    auto& st = service.state_unlocked();
    st.persisted.session_user = SessionUser{service.origin(), user_id, username};
    st.session = session;
    st.pending_login.reset();
    st.user.reset();
    (void)service.save_state_locked();
  }
  (void)refresh_account_state(service, false);
  const bool kept = service.with_state([&](ServiceState& st) { return st.session == session; });
  if (!kept) {
    return app_error(code::kServer,
                     "登录没有完成：网站没有接受这次的登录凭证。请再试一次；一直这样请联系客服。");
  }
  return {};
}

}  // namespace qiro
