#pragma once
// The whole command table: every command the front end can call is registered here.

#include "commands/codex.h"
#include "commands/one_click.h"
#include "service/dispatcher.h"

namespace qiro {

void register_all_commands(Dispatcher& dispatcher);

// Parts of the table on their own, for tests that need other stand-ins (a later registration
// of a name replaces the earlier one).
void register_config_commands(Dispatcher& dispatcher);
void register_one_click_commands(Dispatcher& dispatcher, OneClickDeps deps = {});
// release_info, download_codex, cancel_download, install_codex.
void register_install_commands(Dispatcher& dispatcher, InstallCommandOptions options = {});
void register_api_key_commands(Dispatcher& dispatcher);

}  // namespace qiro
