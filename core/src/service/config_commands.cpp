/*
 * Holds the commands that act on the app's config.toml and the launcher's folders. switch_official
 * rewrites the config, updates the persisted state under the state lock, and then sends
 * "state-changed". The open_* commands hand a folder or file to the platform opener and answer
 * null.
 */
#include "service/config_commands.h"

#include "base/fs.h"
#include "base/log.h"
#include "config/codex_restore.h"
#include "config/open_targets.h"
#include "service/launcher_service.h"
#include "service/state_view.h"

namespace qiro {

namespace {

// Turns a Status into a JSON null on success, or into its error.
Result<json::value> null_or_error(Status st) {
  if (!st.ok()) return std::move(st).error();
  return json::value(nullptr);
}

}  // namespace

Result<json::value> switch_official(LauncherService& service) {
  auto switched = log_failure(switch_official_config(service.paths()), service.paths().app_home,
                              "切换官方登录");
  if (!switched.ok()) return std::move(switched).error();
  {
    // The change and the save happen under one lock, so no other state update can land between
    // them; a failed save is ignored.
    std::lock_guard lock(service.state_mutex());
    auto& persisted = service.state_unlocked().persisted;
    persisted.applied.reset();
    // The applied record is always dropped, but the restart mark is set only when the config
    // really changed.
    if (switched->changed) persisted.config_changed_at = service.clock().now_millis();
    (void)service.save_state_locked();
  }
  json::object answer;
  // backupDir is null when the switch made no backup.
  if (switched->backup_dir) {
    answer["backupDir"] = path_display_string(*switched->backup_dir);
  } else {
    answer["backupDir"] = nullptr;
  }
  // The view is built after the lock is released.
  emit_state_changed(service, build_state_view(service));
  service.sync_tray();
  return json::value(std::move(answer));
}

void move_model_catalog(LauncherService& service) {
  CatalogTidyOutcome out = move_model_catalog_files(service.paths());
  if (!out.dropped) return;
  // Held across the update and the save, like switch_official.
  std::lock_guard lock(service.state_mutex());
  service.state_unlocked().persisted.config_changed_at = service.clock().now_millis();
  (void)service.save_state_locked();
}

void register_config_commands(Dispatcher& d) {
  d.add(CommandSpec{"switch_official", {}, [](LauncherService& s, const CommandArgs&) {
                      return switch_official(s);
                    }});
  d.add(CommandSpec{"open_config_file", {}, [](LauncherService& s, const CommandArgs&) {
                      return null_or_error(open_config_file(s.paths(), s.opener()));
                    }});
  d.add(CommandSpec{"open_backups", {}, [](LauncherService& s, const CommandArgs&) {
                      return null_or_error(open_backups(s.paths(), s.opener()));
                    }});
  d.add(CommandSpec{"open_logs", {}, [](LauncherService& s, const CommandArgs&) {
                      return null_or_error(open_logs(s.paths(), s.opener()));
                    }});
}

}  // namespace qiro
