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

// How the install commands reach the system; tests replace the tools with stand-ins.
struct InstallCommandOptions {
  InstallSettings settings;
  CodexControl control;
};

void register_install_commands(Dispatcher& dispatcher, InstallCommandOptions options = {});

}  // namespace qiro
