#include "codex/app_choice.h"

#include "base/fs.h"
#include "service/launcher_service.h"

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
  r.folders = true;
  return r;
}

FileDialogRequest codex_package_dialog() {
  FileDialogRequest r;
  r.title = "选择 Codex 安装包（.zip、.dmg，或已经解开的 ChatGPT）";
  r.filters = {{"安装包", {"zip", "dmg", "app"}}};
  return r;
}

Status set_codex_app_path(LauncherService& service, const std::optional<std::string>& path) {
  // Checked before the lock: reading the bundle may take a moment.
  if (path) QIRO_TRY(read_codex_app_version(std::filesystem::path(*path)));
  return service.with_state([&](ServiceState& s) -> Status {
    std::optional<std::string> before = s.persisted.codex_app_path;
    s.persisted.codex_app_path = path;
    Status saved = service.save_state_locked();
    if (!saved.ok()) s.persisted.codex_app_path = std::move(before);
    return saved;
  });
}

Result<StateView> choose_codex_app(LauncherService& service, DialogService& dialogs) {
  QIRO_ASSIGN(auto location, dialogs.choose_file(codex_app_dialog()));
  if (location) {
    auto path = local_path_of(*location);
    if (!path) return app_error(code::kInvalidInput, kBadAppLocation);
    QIRO_TRY(set_codex_app_path(service, path_display_string(*path)));
  }
  StateView view = build_state_view(service);
  emit_state_changed(service, view);
  return view;
}

Result<StateView> clear_codex_app(LauncherService& service) {
  QIRO_TRY(set_codex_app_path(service, std::nullopt));
  StateView view = build_state_view(service);
  emit_state_changed(service, view);
  return view;
}

Result<std::optional<PackageEntry>> choose_codex_package(DialogService& dialogs) {
  QIRO_ASSIGN(auto location, dialogs.choose_file(codex_package_dialog()));
  if (!location) return std::optional<PackageEntry>();
  auto path = local_path_of(*location);
  if (!path) return app_error(code::kInvalidInput, kBadPackageLocation);
  QIRO_ASSIGN(PackageEntry entry, describe_package(*path, PackageSource::Picked));
  return std::optional<PackageEntry>(std::move(entry));
}

void register_codex_choice_commands(Dispatcher& dispatcher) {
  dispatcher.add({"choose_codex_app",
                  {},
                  [](LauncherService& service, const CommandArgs&) -> Result<json::value> {
                    QIRO_ASSIGN(auto view, choose_codex_app(service, service.dialogs()));
                    return state_view_json(view);
                  }});
  dispatcher.add({"clear_codex_app",
                  {},
                  [](LauncherService& service, const CommandArgs&) -> Result<json::value> {
                    QIRO_ASSIGN(auto view, clear_codex_app(service));
                    return state_view_json(view);
                  }});
  dispatcher.add({"choose_codex_package",
                  {},
                  [](LauncherService& service, const CommandArgs&) -> Result<json::value> {
                    QIRO_ASSIGN(auto entry, choose_codex_package(service.dialogs()));
                    if (!entry) return json::value(nullptr);
                    return json::value(package_entry_json(*entry));
                  }});
}

}  // namespace qiro
