#pragma once
// The Codex commands: launch_codex, codex_packages, and the choices of the Codex app and of a
// package in the desktop's file-open panel.

#include "base/app_error.h"
#include "base/json.h"
#include "codex/app_finder.h"
#include "codex/download.h"
#include "codex/installer.h"
#include "codex/packages.h"
#include "codex/release_manifest.h"
#include "service/launcher_service.h"
#include "service/state_view.h"

#include <optional>
#include <string>
#include <vector>

namespace qiro {

// The body of launch_codex: tidy the catalog, find, launch or restart, clear the restart mark,
// then "state-changed" and the failure line.
Result<LaunchOutcome> launch_codex(LauncherService& service, bool restart,
                                   const CodexControl& ctl = {});

// The package list of the install screen.
std::vector<PackageEntry> codex_packages(const LauncherService& service);

// choose_codex_app: the panel, then the saved choice. Cancelling changes nothing. On success
// (and on cancelling) "state-changed" goes out with the view that is answered; no log line.
Result<StateView> choose_codex_app(LauncherService& service);

// clear_codex_app: back to finding the app in the default locations.
Result<StateView> clear_codex_app(LauncherService& service);

// choose_codex_package: the picked package's entry, or none when cancelled.
Result<std::optional<PackageEntry>> choose_codex_package(LauncherService& service);

// How the install commands reach the system. The tools are the service's unless given here.
struct InstallCommandOptions {
  std::optional<ToolPaths> tools;
  InstallSettings settings;  // deadlines and waits; its tools are replaced as above
  CodexControl control;      // its tools are replaced as above
};

// The release store as the service reaches it.
ReleaseStore release_store(LauncherService& service);

// release_info {force}: the online package, whether it is newer, the mirror to show.
ReleaseInfo release_info(LauncherService& service, bool force,
                         const InstallCommandOptions& options = {});
// download_codex, with "download-progress"; the downloaded package.
Result<PackageEntry> download_codex_package(LauncherService& service);
// install_codex {path}, with "install-progress"; then "state-changed", and a failure is logged.
Result<InstallResult> install_codex_package(LauncherService& service, const std::string& path,
                                            const InstallCommandOptions& options = {});

}  // namespace qiro
