#pragma once
// The account commands: log-in with an optional second factor, log-out, the account refresh and
// the state snapshot.

#include "base/app_error.h"
#include "base/json.h"
#include "service/launcher_service.h"
#include "service/state_view.h"
#include "site/session.h"

#include <string_view>

namespace qiro {

// Each sends "state-changed" on success.
Result<LoginOutcome> login(LauncherService& service, std::string_view username,
                           std::string_view password);
Result<LoginOutcome> login_2fa(LauncherService& service, std::string_view code);
void logout(LauncherService& service);

// refresh_account: a forced refresh whose view is both answered and sent.
StateView refresh_account(LauncherService& service);

}  // namespace qiro
