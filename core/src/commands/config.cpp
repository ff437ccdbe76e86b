#include "commands/config.h"

#include "base/fs.h"
#include "base/log.h"
#include "config/codex_restore.h"

namespace qiro {

Result<json::value> switch_official(LauncherService& service) {
  auto switched =
      log_failure(switch_official_config(service.paths()), service.paths(), "切换官方登录");
  if (!switched.ok()) return std::move(switched).error();
  {
    std::lock_guard lock(service.state_mutex());
    auto& persisted = service.state_unlocked().persisted;
    persisted.applied.reset();
    if (switched->changed) persisted.config_changed_at = service.clock().now_millis();
    (void)service.save_state_locked();
  }
  json::object answer;
  if (switched->backup_dir) {
    answer["backupDir"] = path_display_string(*switched->backup_dir);
  } else {
    answer["backupDir"] = nullptr;
  }
  service.notify_state_changed();
  service.sync_tray();
  return json::value(std::move(answer));
}

}  // namespace qiro
