#pragma once
// Keeping the site session: storing a fresh log-in, and clearing it (with everything tied to it)
// when the site says it has ended.

#include "base/app_error.h"
#include "service/launcher_service.h"

#include <cstdint>
#include <string>

namespace qiro {

// Stores the session (secret store and state.json), refreshes the account and checks that the
// site accepted the new session.
Status complete_login(LauncherService& service, const std::string& cookie, std::int64_t user_id,
                      const std::string& username);

// Forgets the session everywhere (memory, secret store, state.json) with the cached account and
// a pending second factor; the last user's name stays for the log-in form.
void clear_session(LauncherService& service);
// Clears only when the current session is still `used`; true when it did.
bool clear_session_if_current(LauncherService& service, const Session& used);

// Passes a result through; an unauthorized error first clears the stored session.
template <typename T>
Result<T> clear_session_if_unauthorized(LauncherService& service, Result<T> result) {
  if (!result.ok() && result.error().code == code::kUnauthorized) clear_session(service);
  return result;
}

// The same, but clears only when the current session is still `used` (the one the request
// carried), so a late answer cannot log out a newer log-in.
template <typename T>
Result<T> clear_session_if_unauthorized(LauncherService& service, Result<T> result,
                                        const Session& used) {
  if (!result.ok() && result.error().code == code::kUnauthorized) {
    clear_session_if_current(service, used);
  }
  return result;
}

}  // namespace qiro
