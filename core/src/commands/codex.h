#pragma once
// The Codex commands: launch_codex and codex_packages.

#include "base/app_error.h"
#include "base/json.h"
#include "codex/app_finder.h"
#include "codex/download.h"
#include "codex/installer.h"
#include "service/launcher_service.h"

#include <optional>
#include <string>

namespace qiro {

// The body of launch_codex: tidy the catalog, find, launch or restart, clear the restart mark,
// then "state-changed" and the failure line.
Result<LaunchOutcome> launch_codex(LauncherService& service, bool restart,
                                   const CodexControl& ctl = {});

// The package list of the install screen.
json::value codex_packages(const LauncherService& service);

// How the install commands reach the system. The tools are the service's unless given here.
struct InstallCommandOptions {
  std::optional<ToolPaths> tools;
  InstallSettings settings;  // deadlines and waits; its tools are replaced as above
  CodexControl control;      // its tools are replaced as above
};

// The release store as the service reaches it.
ReleaseStore release_store(LauncherService& service);

// release_info {force}: the online package, whether it is newer, the mirror to show.
json::value release_info(LauncherService& service, bool force,
                         const InstallCommandOptions& options = {});
// download_codex, with "download-progress"; the downloaded package.
Result<json::value> download_codex_package(LauncherService& service);
// install_codex {path}, with "install-progress"; then "state-changed", and a failure is logged.
Result<json::value> install_codex_package(LauncherService& service, const std::string& path,
                                          const InstallCommandOptions& options = {});

}  // namespace qiro
