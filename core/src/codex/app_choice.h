#pragma once
// The user's own choices of Codex: the app to use when it is not in a default location, and a
// package to install, both picked in the desktop's file-open panel.

#include "base/app_error.h"
#include "codex/packages.h"
#include "platform/dialogs.h"
#include "service/dispatcher.h"
#include "service/state_view.h"

#include <optional>
#include <string>

namespace qiro {

class LauncherService;

// The panels' requests.
FileDialogRequest codex_app_dialog();
FileDialogRequest codex_package_dialog();

// Keeps the chosen app (after checking that it is the official Codex) or, without a path, drops
// the choice; saved at once. On an error nothing changes.
Status set_codex_app_path(LauncherService& service, const std::optional<std::string>& path);

// choose_codex_app: the panel, then set_codex_app_path. Cancelling changes nothing. On success
// (and on cancelling) "state-changed" goes out with the view that is answered.
Result<StateView> choose_codex_app(LauncherService& service, DialogService& dialogs);

// clear_codex_app
Result<StateView> clear_codex_app(LauncherService& service);

// choose_codex_package: the chosen package described with the source "picked", or nothing when
// the panel was cancelled.
Result<std::optional<PackageEntry>> choose_codex_package(DialogService& dialogs);

// choose_codex_app, clear_codex_app, choose_codex_package
void register_codex_choice_commands(Dispatcher& dispatcher);

}  // namespace qiro
