#pragma once
// Commands over Codex's config.toml (switch_official). The folder openers are one-liners in the
// command table.

#include "base/app_error.h"
#include "base/json_record.h"
#include "service/launcher_service.h"

#include <optional>
#include <string>

namespace qiro {

struct SwitchOfficialResult {
  std::optional<std::string> backup_dir;
};
BOOST_DESCRIBE_STRUCT(SwitchOfficialResult, (), (backup_dir))

// Switches Codex back to its official login, forgets the applied record and sends
// "state-changed". Failures are logged with the action "切换官方登录".
Result<SwitchOfficialResult> switch_official(LauncherService& service);

}  // namespace qiro
