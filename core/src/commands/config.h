#pragma once
// Commands over Codex's config.toml (switch_official). The folder openers are one-liners in the
// command table.

#include "base/app_error.h"
#include "base/json.h"
#include "service/launcher_service.h"

namespace qiro {

// {"backupDir": ...}: switches Codex back to its official login, forgets the applied record and
// sends "state-changed". Failures are logged with the action "切换官方登录".
Result<json::value> switch_official(LauncherService& service);

}  // namespace qiro
