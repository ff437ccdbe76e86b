#pragma once
// Taking Codex back to its official login, tidying the model catalog at start-up, and pointing the
// launcher's provider at a new local bridge port. Each works on plain paths; the commands around
// them handle the service state.

#include "base/app_error.h"
#include "base/paths.h"
#include "config/guarded_write.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace qiro {

inline constexpr std::string_view kCatalogFile = "qiro-model-catalog.json";  // in the Codex home
inline constexpr std::string_view kOldCatalogFile = "model-catalog.json";    // in the app home

struct SwitchOfficialOutcome {
  std::optional<std::filesystem::path> backup_dir;
  bool changed = false;  // config.toml was written
};

// Removes the launcher's provider, restores the baseline's values, deletes the baseline, and
// deletes the launcher's catalog file when config.toml no longer names it.
Result<SwitchOfficialOutcome> switch_official_config(const Paths& paths,
                                                     const WriteHooks& hooks = {});

struct CatalogTidyOutcome {
  bool moved = false;    // the catalog moved from the app home into the Codex home
  bool dropped = false;  // a catalog entry naming a missing file was removed from config.toml
};

// Moves an old catalog from the app home and drops an entry naming a missing catalog. Never
// fails: every problem ends its step quietly. Success lines go to the launcher log.
CatalogTidyOutcome move_model_catalog_files(const Paths& paths);

// After the bridge had to start on another port: when config.toml is still ours and its provider
// still names `recorded_base_url`, set it to `new_bridge_url` through the guarded writer (reason
// "repoint_base_url"). Answers whether the file was written.
Result<bool> repoint_bridge_base_url(const Paths& paths, std::string_view recorded_base_url,
                                     std::string_view new_bridge_url);

}  // namespace qiro
