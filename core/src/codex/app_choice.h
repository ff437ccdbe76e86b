#pragma once
// The user's own choices of Codex in the desktop's file-open panel: the app to use when it is not
// in a default location, and a package to install.

#include "base/app_error.h"
#include "codex/packages.h"
#include "platform/dialogs.h"

#include <filesystem>
#include <optional>

namespace qiro {

// The panels' requests.
FileDialogRequest codex_app_dialog();
FileDialogRequest codex_package_dialog();

// The app panel's answer as a local path; nothing when cancelled, invalid_input
// "选择的位置无效。" for a location that is not one. The bundle itself is not checked here.
Result<std::optional<std::filesystem::path>> pick_codex_app(DialogService& dialogs);

// choose_codex_package: the chosen package described with the source "picked", or nothing when
// the panel was cancelled.
Result<std::optional<PackageEntry>> choose_codex_package(DialogService& dialogs);

}  // namespace qiro
