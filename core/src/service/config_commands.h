#pragma once
// Commands over Codex's config.toml and the launcher's folders: switch_official,
// open_config_file, open_backups, open_logs; and the start-up catalog tidy.

#include "platform/opener.h"
#include "service/dispatcher.h"

#include <memory>

namespace qiro {

class LauncherService;

void register_config_commands(Dispatcher& dispatcher);

// {"backupDir": ...}: switches Codex back to its official login, forgets the applied record and
// sends "state-changed". Failures are logged with the action "切换官方登录".
Result<json::value> switch_official(LauncherService& service);

// The start-up (and Codex launch) tidy of the model catalog; never fails. A dropped catalog
// entry marks Codex as needing a restart.
void move_model_catalog(LauncherService& service);

}  // namespace qiro
