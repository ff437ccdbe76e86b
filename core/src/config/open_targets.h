#pragma once
// Showing the user what the launcher manages: Codex's config.toml, the backups folder and the
// logs folder, each handed to the desktop's opener.

#include "base/app_error.h"
#include "base/paths.h"
#include "platform/opener.h"

#include <filesystem>

namespace qiro {

// not_found when there is no config.toml yet.
Status open_config_file(const Paths& paths, Opener& opener);
// The folder is created (0700) when missing.
Status open_backups(const Paths& paths, Opener& opener);
Status open_logs(const Paths& paths, Opener& opener);
Status open_folder(const std::filesystem::path& dir, Opener& opener);

}  // namespace qiro
