/*
 * Builds the two file-open panel requests for Codex and turns the panel's answers into results: a
 * cancelled panel gives an ok result with nothing in it, a location with no local path gives an
 * invalid-input error, and a chosen package is then described through describe_package with the
 * Picked source.
 */
#include "codex/app_choice.h"

namespace qiro {

namespace {

constexpr std::string_view kBadAppLocation = "选择的位置无效。";
constexpr std::string_view kBadPackageLocation = "选择的文件无效。";

}  // namespace

FileDialogRequest codex_app_dialog() {
  FileDialogRequest r;
  r.title = "选择 Codex 桌面版（应用程序里的 ChatGPT）";
  r.start_dir = std::filesystem::path("/Applications");
  r.filters = {{"应用程序", {"app"}}};
  // The app panel accepts folders, since an .app bundle is a folder.
  r.folders = true;
  return r;
}

FileDialogRequest codex_package_dialog() {
  FileDialogRequest r;
  r.title = "选择 Codex 安装包（.zip、.dmg，或已经解开的 ChatGPT）";
  r.filters = {{"安装包", {"zip", "dmg", "app"}}};
  // An unpacked app is a folder: the panel picks it like a file.
  r.bundles = {"app"};
  return r;
}

Result<std::optional<std::filesystem::path>> pick_codex_app(DialogService& dialogs) {
  QIRO_ASSIGN(auto location, dialogs.choose_file(codex_app_dialog()));
  // Cancelling is not an error: the result is ok but holds no path, so callers must check the
  // optional as well as the status.
  if (!location) return std::optional<std::filesystem::path>();
  auto path = local_path_of(*location);
  if (!path) return app_error(code::kInvalidInput, kBadAppLocation);
  return path;
}

Result<std::optional<PackageEntry>> choose_codex_package(DialogService& dialogs) {
  QIRO_ASSIGN(auto location, dialogs.choose_file(codex_package_dialog()));
  if (!location) return std::optional<PackageEntry>();
  auto path = local_path_of(*location);
  if (!path) return app_error(code::kInvalidInput, kBadPackageLocation);
  QIRO_ASSIGN(PackageEntry entry, describe_package(*path, PackageSource::Picked));
  return std::optional<PackageEntry>(std::move(entry));
}

}  // namespace qiro
