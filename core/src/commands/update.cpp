/*
 * Connects the service to the self-update library. Both commands refuse with unsupported when no
 * update source is configured, and otherwise pass the service's pending update along. They build
 * their deps from the service's version, paths, clock, events and stop token. install_update
 * restarts the app with the program path that the install answers.
 */
#include "commands/update.h"

#include "base/log.h"
#include "codex/zip_unpack.h"

namespace qiro {
namespace fs = std::filesystem;
namespace {

std::function<void(std::string_view)> log_to(const LauncherService& service) {
  // The log home is captured by value, so the callback does not refer back to the service.
  LogHome home = service.paths();
  return [home](std::string_view line) { append_log(home, line); };
}

}  // namespace

Result<std::optional<UpdateInfo>> check_update(LauncherService& service) {
  const auto& source = service.update_source();
  if (!source) return app_error(code::kUnsupported, "这个版本没有接入自动更新。");
  UpdateCheckDeps deps;
  deps.current_version = service.version();
  deps.log = log_to(service);
  deps.stop = service.stop_token();
  QIRO_ASSIGN(auto found, qiro::check_update(*source, deps, service.pending_update()));
  if (!found) return std::optional<UpdateInfo>();
  return std::optional<UpdateInfo>(update_info(*found));
}

Status install_update(LauncherService& service) {
  const auto& source = service.update_source();
  if (!source) return app_error(code::kUnsupported, "这个版本没有接入自动更新。");
  UpdateInstallDeps deps;
  deps.executable = service.program_path();
  deps.work_dir = service.paths().app_home / "update";
  // The work directory is checked against sandbox writes before any deps are used to download into
  // it.
  QIRO_TRY(guard_sandbox_write(service.paths(), deps.work_dir));
  deps.log = log_to(service);
  deps.progress = [&service](const UpdateProgress& p) {
    service.events().emit(kUpdateProgressEvent, record_json(p));
  };
  deps.now = [&service] { return service.clock().now(); };
  deps.stop = service.stop_token();
  deps.unpack = [](const fs::path& archive, const fs::path& into) {
    return unpack_tar_gz(archive, into);
  };
  QIRO_ASSIGN(auto program, qiro::install_update(*source, deps, service.pending_update()));
  // This is reached only after the install succeeded; any error returns earlier through
  // QIRO_ASSIGN.
  service.restart_app(program);
  return {};
}

}  // namespace qiro
