/*
 * Runs the Codex commands: launching, picking or clearing the app, listing, downloading and
 * installing packages, and the release view. The install and download calls are assembled from
 * service pieces into dependency structs (InstallTaskDeps, DownloadDeps, ReleaseStore), whose
 * callbacks emit progress events through the service. with_tools puts the given tools, or else the
 * service's, into both the settings and the control before an install or a release lookup. State
 * changes go out through notify_state_changed or emit_state_changed with the freshly built view.
 */
#include "commands/codex.h"

#include "base/fs.h"
#include "base/log.h"
#include "codex/app_choice.h"
#include "codex/packages.h"
#include "service/codex_state.h"

namespace qiro {

Result<LaunchOutcome> launch_codex(LauncherService& service, bool restart,
                                   const CodexControl& ctl) {
  // The model catalog is moved before the app is looked up and launched.
  move_model_catalog(service);
  auto app = find_codex_app(service, ctl);
  auto outcome = launch_or_restart_codex(app, service.paths().sandbox, restart, ctl);
  // The config-changed mark is cleared only by a successful restart; a plain launch keeps it.
  if (outcome.ok() && restart) service.clear_config_changed();
  // State is announced whether the launch succeeded or not.
  service.notify_state_changed();
  return log_failure(std::move(outcome), service.paths(), restart ? "重启 Codex" : "启动 Codex");
}

std::vector<PackageEntry> codex_packages(const LauncherService& service) {
  return list_codex_packages(service.package_dirs(), service.paths().app_home);
}

Result<StateView> choose_codex_app(LauncherService& service) {
  // A cancelled panel yields no path, so nothing is saved, but the view is still built and
  // emitted.
  QIRO_ASSIGN(auto path, pick_codex_app(service.dialogs()));
  if (path) QIRO_TRY(set_codex_app_path(service, path_display_string(*path)));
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

Result<std::optional<PackageEntry>> choose_codex_package(LauncherService& service) {
  return choose_codex_package(service.dialogs());
}

namespace {

// The options with the tools the commands use filled in.
InstallCommandOptions with_tools(const InstallCommandOptions& given, const LauncherService& s) {
  // Given tools win over the service's; either way the settings and the control both get the same
  // set, replacing whatever they held.
  InstallCommandOptions o = given;
  const ToolPaths tools = given.tools ? *given.tools : s.tools();
  o.settings.tools = tools;
  o.control.tools = tools;
  return o;
}

Result<InstalledApp> install(LauncherService& service, const std::string& package,
                             const InstallCommandOptions& options) {
  // The verifier and the lambdas below are referenced by d, not owned by it; they stay valid only
  // while this call runs.
  const CodesignVerifier verifier(options.settings.tools);
  InstallTaskDeps d;
  d.paths = service.paths();
  d.settings = options.settings;
  d.verifier = &verifier;
  d.emit = [&service](InstallStep step, StepState state, const std::optional<std::string>& note) {
    service.events().emit(kInstallProgressEvent, record_json(InstallProgress{step, state, note}));
  };
  d.control = options.control;
  // An app override from the service replaces the default candidate places under the home folder.
  d.candidates = service.codex_app_override() ? *service.codex_app_override()
                                              : codex_app_candidates(home_folder());
  d.record_app_path = [&service](std::optional<std::string> path) {
    service.record_installed_app_path(std::move(path));
  };
  d.find_app = [&service, &options] { return find_codex_app(service, options.control); };
  // d points at the service's own install busy marker, so the task sees the same marker on every
  // call.
  d.busy = &service.install_busy();
  return install_codex_task(package, d);
}

}  // namespace

ReleaseStore release_store(LauncherService& service) {
  ReleaseStore s;
  // The store holds pointers into the service (client, clock, cache), so it must not outlive the
  // service.
  s.client = &service.release_client();
  s.user_agent = service.user_agent();
  s.base = service.release_base();
  s.clock = &service.clock();
  s.cache = &service.release_cache();
  s.log_home = service.paths();
  return s;
}

ReleaseInfo release_info(LauncherService& service, bool force,
                         const InstallCommandOptions& options) {
  auto manifest = fetch_release_manifest(release_store(service), force);
  auto app = find_codex_app(service, with_tools(options, service).control);
  std::optional<std::string> installed;
  // An app found without a version is reported as an empty version string, which is still distinct
  // from no app at all.
  if (app.found) installed = app.version.value_or("");
  return release_info_view(manifest, installed, service.package_mirror());
}

Result<PackageEntry> download_codex_package(LauncherService& service) {
  DownloadDeps d;
  d.store = release_store(service);
  d.paths = service.paths();
  d.busy = &service.download_busy();
  d.cancel = &service.download_cancel();
  d.progress = [&service](std::uint64_t received, std::uint64_t total) {
    service.events().emit(kDownloadProgressEvent, record_json(DownloadProgress{received, total}));
  };
  return download_codex(d);
}

Result<InstallResult> install_codex_package(LauncherService& service, const std::string& path,
                                            const InstallCommandOptions& options) {
  // The tools are resolved before the install, so the verifier and the settings see the final set.
  auto r = install(service, path, with_tools(options, service));
  // State is announced before the result is inspected, so a failed install still sends it; the
  // failure is then logged and returned.
  service.notify_state_changed();
  if (!r.ok()) {
    log_error(service.paths(), "安装 Codex", r.error());
    return r.error();
  }
  return install_result(r.value());
}

}  // namespace qiro
