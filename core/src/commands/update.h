#pragma once
// The launcher's own update (check_update, install_update) and the two self-test commands.

#include "base/app_error.h"
#include "base/json.h"
#include "service/launcher_service.h"

namespace qiro {

// An UpdateInfo, or null when there is none; unsupported when this build has no updater key.
Result<json::value> check_update(LauncherService& service);

// Downloads, verifies and installs the pending update, then asks the shell to restart the
// launcher; answers null once the restart is on its way.
Result<json::value> install_update(LauncherService& service);

}  // namespace qiro
