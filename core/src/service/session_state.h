#pragma once
// Keeping the site session: storing a fresh log-in, clearing it (with everything tied to it)
// when the site says it has ended, and the opening of every command that needs a log-in.

#include "base/app_error.h"
#include "service/launcher_service.h"
#include "site/session.h"

#include <cstdint>
#include <string>

namespace qiro {

// Stores the session (secret store and state.json), refreshes the account and checks that the
// site accepted the new session.
Status complete_login(LauncherService& service, const std::string& cookie, std::int64_t user_id,
                      const std::string& username);

// Passes a result through; an unauthorized error first clears the session when it is still
// `used` (the one the request carried), so a late answer cannot log out a newer log-in.
template <typename T>
Result<T> clear_session_if_unauthorized(LauncherService& service, Result<T> result,
                                        const Session& used) {
  if (!result.ok() && result.error().code == code::kUnauthorized) {
    service.clear_session_if_current(used);
  }
  return result;
}

// A command's log-in: the site context with its session. `check` passes a site call's result
// through, ending the session first when the site answered unauthorized.
struct LoggedIn {
  LauncherService& service;
  SiteContext site;
  Session session;

  template <typename T>
  Result<T> check(Result<T> result) const {
    return clear_session_if_unauthorized(service, std::move(result), session);
  }
  // One site call with the site and the session, checked.
  template <typename F>
  auto call(F&& site_call) const {
    return check(site_call(site, session));
  }
};

// need_login "请先登录。" when nobody is logged in.
Result<LoggedIn> open_logged_in(LauncherService& service);

}  // namespace qiro
