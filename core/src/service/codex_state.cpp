/*
 * Handles the saved app-path choice and the model catalog tidy. A chosen path is checked before it
 * is stored; find_codex_app searches the saved choice first and then the candidate locations.
 */
#include "service/codex_state.h"

#include "base/fs.h"
#include "codex/packages.h"
#include "config/codex_restore.h"

namespace qiro {

Status set_codex_app_path(LauncherService& service, const std::optional<std::string>& path) {
  // Checked before the lock: reading the bundle may take a moment.
  if (path) QIRO_TRY(read_codex_app_version(std::filesystem::path(*path)));
  return service.choose_codex_app_path(path);
}

CodexAppInfo find_codex_app(LauncherService& service, const CodexControl& ctl) {
  auto chosen = service.persisted().codex_app_path;
  // A configured override replaces the default candidate list under the home folder entirely.
  const auto& candidates = service.codex_app_override() ? *service.codex_app_override()
                                                        : codex_app_candidates(home_folder());
  return find_codex_app_in(chosen, candidates, ctl);
}

void move_model_catalog(LauncherService& service) {
  CatalogTidyOutcome out = move_model_catalog_files(service.paths());
  // When nothing was dropped, the saved state and restart mark stay untouched.
  if (!out.dropped) return;
  service.mark_config_changed();
}

}  // namespace qiro
