/*
 * Connects the service to the local bridge. start_bridge fills a BridgeConfig from the service,
 * hooks the slot's stop callback and publishes the bound port. restore_bridge feeds the start-up
 * restore logic callbacks that read config.toml, start the bridge and repoint its base URL.
 * stop_bridge shuts the slot down and resets the published port.
 */
#include "service/bridge_control.h"

#include "base/log.h"
#include "bridge/restore.h"
#include "config/codex_config.h"
#include "config/codex_restore.h"
#include "service/state_view.h"

namespace qiro {

namespace {

// Tells the front end and the tray when a dead bridge was cleared out of its slot.
void watch_bridge(LauncherService& service) {
  // A weak pointer, so the stop callback neither keeps the service alive nor runs against a
  // destroyed one.
  std::weak_ptr<LauncherService> weak = service.weak_from_this();
  service.bridge_slot().set_on_stopped([weak] {
    auto s = weak.lock();
    if (!s) return;
    s->bridge_port().store(0);
    s->notify_state_changed();
    s->sync_tray();
  });
}

}  // namespace

Result<std::string> start_bridge(LauncherService& service, std::optional<std::uint16_t> preferred) {
  // Without an io executor the bridge cannot run, so this fails before anything is configured.
  if (!service.io_executor()) {
    return app_error(code::kNetwork, "本机转换服务无法启动。");
  }
  bridge::BridgeConfig config;
  config.site_origin = service.origin();
  config.version = service.version();
  config.log_home = service.paths();
  config.candidate_ports = service.bridge_ports();
  config.preferred_port = preferred;
  config.executor = service.io_executor();
  watch_bridge(service);
  auto url = service.bridge_slot().start(config);
  // The port is read back from the slot after start, so the published value is the one actually
  // bound, not the preferred one.
  service.bridge_port().store(service.bridge_slot().port());
  return url;
}

bool restore_bridge(LauncherService& service) {
  const Paths& paths = service.paths();
  bridge::RestoreDeps deps;
  // Answers no target when config.toml does not point at a local bridge port for this origin; a
  // missing base_url becomes an empty string.
  deps.read_target = [&]() -> std::optional<bridge::BridgeTarget> {
    auto summary = read_codex_config_summary(paths.codex_home);
    auto port = local_bridge_port(service.origin(), summary);
    if (!port) return std::nullopt;
    return bridge::BridgeTarget{*port, summary.base_url.value_or("")};
  };
  deps.start = [&](std::optional<std::uint16_t> preferred) {
    return start_bridge(service, preferred);
  };
  deps.repoint = [&](const std::string& recorded,
                     const std::string& new_url) -> Result<bridge::RepointOutcome> {
    // The config folder is checked before anything is written.
    QIRO_TRY(guard_codex_home(paths));
    QIRO_ASSIGN(bool written, repoint_bridge_base_url(paths, recorded, new_url));
    // Tells the restore logic whether config.toml was really rewritten or left as it was.
    return written ? bridge::RepointOutcome::written : bridge::RepointOutcome::skipped;
  };
  deps.mark_config_changed = [&] { service.mark_config_changed(); };
  deps.log = [home = LogHome(paths)](std::string line) { append_log(home, line); };
  auto result = bridge::restore_bridge_on_startup(deps);
  // The repoint error is stored even when empty, which clears one left by an earlier run.
  service.set_bridge_repoint_error(result.repoint_error);
  return result.started;
}

void stop_bridge(LauncherService& service, std::chrono::milliseconds grace) {
  service.bridge_slot().shutdown(grace);
  // Reset after shutdown so that no caller is shown a port that no longer serves.
  service.bridge_port().store(0);
}

}  // namespace qiro
