#pragma once
// The service's side of Codex: the user's saved choice of its app and finding the app with it,
// and the model catalog tidy that marks Codex as needing a restart.

#include "codex/app_finder.h"
#include "service/launcher_service.h"

namespace qiro {

// Keeps the chosen app (after checking that it is the official Codex) or, without a path, drops
// the choice; saved at once. On an error nothing changes.
Status set_codex_app_path(LauncherService& service, const std::optional<std::string>& path);

// The saved choice first, then the configured or default locations.
CodexAppInfo find_codex_app(LauncherService& service, const CodexControl& ctl = {});

// The start-up (and Codex launch) tidy of the model catalog; never fails. A dropped catalog
// entry marks Codex as needing a restart.
void move_model_catalog(LauncherService& service);

}  // namespace qiro
