#pragma once
// Starting the local bridge from the service, and bringing it back at start-up when Codex's
// config.toml already points at it.

#include "service/launcher_service.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qiro {

// Starts the bridge (or answers the running one's URL), preferring `preferred` as its port.
// The port is published in bridge_port(); when the server dies later, the port goes back to 0,
// "state-changed" is sent and the tray is updated.
Result<std::string> start_bridge(LauncherService& service,
                                 std::optional<std::uint16_t> preferred = std::nullopt);

// Start-up: starts the bridge only when config.toml points at a local bridge port, and repoints
// config.toml when the bridge had to take another port. True when the bridge was started.
bool restore_bridge(LauncherService& service);

// Stops the bridge, letting open requests finish for up to `grace`. Call before the runtime's
// io threads stop.
void stop_bridge(LauncherService& service, std::chrono::milliseconds grace);

}  // namespace qiro
