#pragma once
// The Codex commands: launch_codex and codex_packages.

#include "base/app_error.h"
#include "base/json.h"
#include "codex/app_finder.h"
#include "service/launcher_service.h"

namespace qiro {

// The body of launch_codex: tidy the catalog, find, launch or restart, clear the restart mark,
// then "state-changed" and the failure line.
Result<LaunchOutcome> launch_codex(LauncherService& service, bool restart,
                                   const CodexControl& ctl = {});

// The package list of the install screen.
json::value codex_packages(const LauncherService& service);

}  // namespace qiro
