/*
 * Brings the bridge back on the port that config.toml names; when it had to take another port,
 * rewrites config.toml's base URL and records that the config changed.
 */
#include "bridge/restore.h"

namespace qiro::bridge {

RestoreResult restore_bridge_on_startup(const RestoreDeps& deps) {
  RestoreResult result;
  std::optional<BridgeTarget> target = deps.read_target();
  if (!target) return result;

  auto started = deps.start(target->port);
  if (!started.ok()) {
    deps.log("本机转换服务启动失败 [" + started.error().code + "] " + started.error().message);
    return result;
  }
  result.started = true;
  const std::string& url = started.value();
  // The bridge came up at the recorded URL, so config.toml is left as it is.
  if (url == target->base_url) return result;

  auto repointed = deps.repoint(target->base_url, url);
  if (!repointed.ok()) {
    // Codex keeps naming the old port: say so instead of failing silently.
    deps.log("本机转换服务换了端口，但没能更新 Codex 配置 [" + repointed.error().code + "] " +
             repointed.error().message);
    result.repoint_error = std::move(repointed).error();
    return result;
  }
  // A skipped repoint changes nothing and logs nothing.
  if (repointed.value() == RepointOutcome::written) {
    deps.log("本机转换服务原来的端口 " + std::to_string(target->port) +
             " 被占用，已改用新端口并更新 Codex 配置");
    deps.mark_config_changed();
  }
  return result;
}

}  // namespace qiro::bridge
