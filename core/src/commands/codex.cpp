#include "commands/codex.h"

#include "base/log.h"
#include "codex/packages.h"
#include "service/codex_state.h"

namespace qiro {

Result<LaunchOutcome> launch_codex(LauncherService& service, bool restart,
                                   const CodexControl& ctl) {
  move_model_catalog(service);
  auto app = find_codex_app(service, ctl);
  auto outcome = launch_or_restart_codex(app, service.paths().sandbox, restart, ctl);
  if (outcome.ok() && restart) {
    service.with_state([&](ServiceState& s) {
      if (!s.persisted.config_changed_at) return;
      s.persisted.config_changed_at.reset();
      (void)service.save_state_locked();
    });
  }
  service.notify_state_changed();
  return log_failure(std::move(outcome), service.paths().app_home,
                     restart ? "重启 Codex" : "启动 Codex");
}

json::value codex_packages(const LauncherService& service) {
  json::array arr;
  for (const auto& e : list_codex_packages(service.package_dirs(), service.paths().app_home)) {
    arr.push_back(package_entry_json(e));
  }
  return json::value(std::move(arr));
}

}  // namespace qiro
