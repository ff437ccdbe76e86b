#pragma once
// The account refresh: the site status, then the logged-in user's record.

#include "service/launcher_service.h"
#include "service/state_view.h"

namespace qiro {

// Refreshes the site status (forced or not) and the account record, then answers a fresh view.
// Never fails. Several may run at once, each storing its own result; an answer is applied only
// while the session that made the request is still the current one.
StateView refresh_account_state(LauncherService& service, bool force);

}  // namespace qiro
