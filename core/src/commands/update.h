#pragma once
// The launcher's own update: check_update and install_update.

#include "base/app_error.h"
#include "codex/self_update.h"
#include "service/launcher_service.h"

namespace qiro {

// The offered update, or none; unsupported when this build has no updater key.
Result<std::optional<UpdateInfo>> check_update(LauncherService& service);

// Downloads, verifies and installs the pending update, then asks the shell to restart the
// launcher; answers once the restart is on its way.
Status install_update(LauncherService& service);

}  // namespace qiro
