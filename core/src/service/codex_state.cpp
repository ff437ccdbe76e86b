#include "service/codex_state.h"

#include "base/fs.h"
#include "codex/packages.h"
#include "config/codex_restore.h"

namespace qiro {

Status set_codex_app_path(LauncherService& service, const std::optional<std::string>& path) {
  // Checked before the lock: reading the bundle may take a moment.
  if (path) QIRO_TRY(read_codex_app_version(std::filesystem::path(*path)));
  return service.with_state([&](ServiceState& s) -> Status {
    std::optional<std::string> before = s.persisted.codex_app_path;
    s.persisted.codex_app_path = path;
    Status saved = service.save_state_locked();
    if (!saved.ok()) s.persisted.codex_app_path = std::move(before);
    return saved;
  });
}

CodexAppInfo find_codex_app(LauncherService& service, const CodexControl& ctl) {
  auto chosen = service.with_state([](ServiceState& s) { return s.persisted.codex_app_path; });
  const auto& candidates = service.codex_app_override() ? *service.codex_app_override()
                                                        : codex_app_candidates(home_folder());
  return find_codex_app_in(chosen, candidates, ctl);
}

void move_model_catalog(LauncherService& service) {
  CatalogTidyOutcome out = move_model_catalog_files(service.paths());
  if (!out.dropped) return;
  std::lock_guard lock(service.state_mutex());
  service.state_unlocked().persisted.config_changed_at = service.clock().now_millis();
  (void)service.save_state_locked();
}

}  // namespace qiro
