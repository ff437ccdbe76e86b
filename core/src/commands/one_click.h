#pragma once
// The one_click command: works out the engine's model list and the bridge, runs the reported
// provisioning steps, then remembers the choice and the applied configuration.

#include "base/app_error.h"
#include "codex/app_finder.h"
#include "codex/engine_probe.h"
#include "provision/one_click.h"
#include "service/launcher_service.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qiro {

// Starts (or reuses) the local bridge with a preferred port; answers its base URL.
using BridgeStarter =
    std::function<Result<std::string>(LauncherService&, std::optional<std::uint16_t> preferred)>;

struct OneClickDeps {
  CodexControl codex;
  EngineProbeOptions engine;
  // Without one the bridge counts as not startable, and Claude models fail at the check.
  BridgeStarter start_bridge;
  Sleeper sleep;  // waits between key probes
  std::function<void(LauncherService&)> sync_tray;
};

// Runs one_click; at most one run at a time.
class OneClickRunner {
 public:
  explicit OneClickRunner(OneClickDeps deps) : deps_(std::move(deps)) {}
  Result<OneClickResult> run(LauncherService& service, const OneClickInput& input);

 private:
  Result<OneClickResult> run_steps(LauncherService& service, const OneClickInput& input);

  OneClickDeps deps_;
  std::atomic<bool> busy_{false};
};

}  // namespace qiro
