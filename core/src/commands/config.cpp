/*
 * Runs the switch back to the official login and logs any failure under its action name, then
 * forgets the changed setup, reports the backup folder when one exists, and notifies the page and
 * tray.
 */
#include "commands/config.h"

#include "base/fs.h"
#include "base/log.h"
#include "config/codex_restore.h"

namespace qiro {

Result<SwitchOfficialResult> switch_official(LauncherService& service) {
  auto switched =
      log_failure(switch_official_config(service.paths()), service.paths(), "切换官方登录");
  if (!switched.ok()) return std::move(switched).error();
  service.forget_codex_setup(switched->changed);
  SwitchOfficialResult answer;
  if (switched->backup_dir) answer.backup_dir = path_display_string(*switched->backup_dir);
  service.notify_state_changed();
  service.sync_tray();
  return answer;
}

}  // namespace qiro
