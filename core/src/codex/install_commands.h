#pragma once
// The commands of the install screen: release_info, download_codex, cancel_download and
// install_codex, with the events "download-progress" and "install-progress".

#include "codex/app_finder.h"
#include "codex/download.h"
#include "codex/installer.h"
#include "service/dispatcher.h"

namespace qiro {

class LauncherService;

// The release store as the service reaches it.
ReleaseStore release_store(LauncherService& service);

// How the install commands reach the system. The tools are the service's unless given here.
struct InstallCommandOptions {
  std::optional<ToolPaths> tools;
  InstallSettings settings;  // deadlines and waits; its tools are replaced as above
  CodexControl control;      // its tools are replaced as above
};

void register_install_commands(Dispatcher& dispatcher, InstallCommandOptions options = {});

}  // namespace qiro
