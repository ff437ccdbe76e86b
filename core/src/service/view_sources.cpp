/*
 * Adapts the Codex app finder and the config.toml reader into the shapes the state view uses, and
 * decides whether the running bridge is the one Codex calls. Port 0 stands for "no bridge" both in
 * the summary and in the running port. bridge_serves_codex reads the atomic port first and touches
 * config.toml only when a bridge runs.
 */
#include "service/view_sources.h"

#include "config/codex_config.h"
#include "models/model_class.h"
#include "service/codex_state.h"

namespace qiro {

CodexAppInfo codex_app_info_for_view(LauncherService& service) {
  return find_codex_app(service);
}

ConfigSummaryForView config_summary_for_view(const LauncherService& service) {
  CodexConfigSummary summary = read_codex_config_summary(service.paths().codex_home);
  ConfigSummaryForView v;
  v.managed = summary.ours;
  v.model = summary.model;
  v.effort = summary.effort;
  // chinese is left unset for a file the launcher did not write.
  if (summary.ours) v.chinese = summary.chinese;
  v.key_hint = summary.key_hint;
  // With no local bridge address for this origin, the port becomes 0.
  v.bridge_port = local_bridge_port(service.origin(), summary).value_or(0);
  v.model_is_claude_text = summary.model && needs_bridge(*summary.model);
  return v;
}

bool bridge_on_port_serves_codex(const ConfigSummaryForView& summary, std::uint32_t running) {
  // For example, a named port of 8123 with a running port of 8123 gives true, while a running port
  // of 0 always gives false.
  return running != 0 && summary.bridge_port == running;
}

bool bridge_serves_codex(LauncherService& service) {
  const std::uint32_t running = service.bridge_port().load();
  // Not running: config.toml need not be read.
  if (running == 0) return false;
  return bridge_on_port_serves_codex(config_summary_for_view(service), running);
}

}  // namespace qiro
