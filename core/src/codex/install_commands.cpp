/*
 * Registers the install screen's four commands with the dispatcher and turns each into a call into
 * the download or install code, built from the service's paths, clients, flags and events. Each
 * command fills its dependency struct from the service at call time, so pointers such as the busy
 * and cancel flags and the verifier live only as long as the service or the call. Progress reaches
 * the screen through the service's events. After every install attempt, success or failure, a
 * fresh state view is emitted, and failures are logged.
 */
#include "codex/install_commands.h"

#include "base/log.h"
#include "service/launcher_service.h"
#include "service/state_view.h"

namespace qiro {
namespace {

// The options with the tools the commands use filled in.
InstallCommandOptions with_tools(const InstallCommandOptions& given, const LauncherService& s) {
  // The service's tools are used when none are given, and the same tools go into both settings and
  // control so the installer and the app control agree.
  InstallCommandOptions o = given;
  const ToolPaths tools = given.tools ? *given.tools : s.tools();
  o.settings.tools = tools;
  o.control.tools = tools;
  return o;
}

Result<json::value> release_info(LauncherService& service, const CommandArgs& args,
                                 const CodexControl& control) {
  // The command's "force" flag goes straight to the manifest fetch.
  auto manifest = fetch_release_manifest(release_store(service), args.boolean("force"));
  auto app = find_codex_app(service, control);
  std::optional<std::string> installed;
  // A found app with no readable version is reported as an empty string; installed stays empty
  // only when no app is found at all.
  if (app.found) installed = app.version.value_or("");
  return json::value(release_info_json(manifest, installed, service.package_mirror()));
}

Result<json::value> download(LauncherService& service) {
  DownloadDeps d;
  d.store = release_store(service);
  d.app_home = service.paths().app_home;
  d.busy = &service.download_busy();
  d.cancel = &service.download_cancel();
  // Captures the service by reference, so this must not be called after the service is gone; every
  // chunk report becomes one "download-progress" event.
  d.progress = [&service](std::uint64_t received, std::uint64_t total) {
    service.events().emit("download-progress", download_progress_json(received, total));
  };
  QIRO_ASSIGN(auto entry, download_codex(d));
  return json::value(package_entry_json(entry));
}

Result<InstalledApp> install(LauncherService& service, const std::string& package,
                             const InstallCommandOptions& options) {
  // Lives only for this call; d.verifier points at it, which works because install_codex_task
  // finishes before returning.
  const CodesignVerifier verifier(options.settings.tools);
  InstallTaskDeps d;
  d.paths = service.paths();
  d.settings = options.settings;
  d.verifier = &verifier;
  d.emit = [&service](InstallStep step, StepState state, const std::optional<std::string>& note) {
    service.events().emit("install-progress", install_progress_json(step, state, note));
  };
  d.control = options.control;
  // An override of the app location replaces the usual candidates under the home folder.
  d.candidates = service.codex_app_override() ? *service.codex_app_override()
                                              : codex_app_candidates(home_folder());
  d.record_app_path = [&service](std::optional<std::string> path) {
    // The path is stored and saved while the state is held; a failed save is ignored.
    service.with_state([&](ServiceState& s) {
      s.persisted.codex_app_path = std::move(path);
      (void)service.save_state_locked();
    });
  };
  // Used after a failed install to start Codex again if one was quit for it.
  d.find_app = [&service, &options] { return find_codex_app(service, options.control); };
  d.busy = &service.install_busy();
  return install_codex_task(package, d);
}

}  // namespace

// The store holds pointers to the service's client, clock and cache, so it must not outlive the
// service.
ReleaseStore release_store(LauncherService& service) {
  ReleaseStore s;
  s.client = &service.release_client();
  s.user_agent = service.user_agent();
  s.base = service.release_base();
  s.clock = &service.clock();
  s.cache = &service.release_cache();
  s.log_home = service.paths().app_home;
  return s;
}

void register_install_commands(Dispatcher& dispatcher, InstallCommandOptions options) {
  dispatcher.add({"release_info",
                  {{"force", ArgType::Bool, true}},
                  [options](LauncherService& service, const CommandArgs& args) {
                    return release_info(service, args, with_tools(options, service).control);
                  }});
  dispatcher.add({"download_codex", {}, [](LauncherService& service, const CommandArgs&) {
                    return download(service);
                  }});
  dispatcher.add({"cancel_download", {}, [](LauncherService& service, const CommandArgs&) {
                    // Only sets the flag and answers null at once; the running download notices it
                    // on its own.
                    cancel_download(service.download_cancel());
                    return Result<json::value>(json::value(nullptr));
                  }});
  dispatcher.add(
      {"install_codex",
       {{"path", ArgType::String}},
       [options](LauncherService& service, const CommandArgs& args) -> Result<json::value> {
         auto r = install(service, args.str("path"), with_tools(options, service));
         // Runs before the result is checked, so the screen refreshes even when the install
         // failed.
         emit_state_changed(service, build_state_view(service));
         if (!r.ok()) {
           log_error(service.paths().app_home, "安装 Codex", r.error());
           return r.error();
         }
         return json::value(install_result_json(r.value()));
       }});
}

}  // namespace qiro
