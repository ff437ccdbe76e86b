#pragma once
// Bringing the bridge back at start-up when Codex's config.toml already points at it, and
// repointing config.toml when the bridge had to take another port. The reading and editing of
// config.toml belong to the configuration code; they reach this logic through RestoreDeps.

#include "base/app_error.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace qiro::bridge {

// What config.toml says about the bridge.
struct BridgeTarget {
  std::uint16_t port = 0;  // the port written in its base URL
  std::string base_url;    // the base URL as recorded (empty when the summary has none)
};

enum class RepointOutcome {
  written,  // config.toml now names the new URL
  skipped,  // a precondition did not hold (file gone, not the launcher's, changed by hand)
};

struct RestoreDeps {
  // Nothing when config.toml does not point at the local bridge.
  std::function<std::optional<BridgeTarget>()> read_target;
  // start_bridge with the preferred port; the bridge URL.
  std::function<Result<std::string>(std::optional<std::uint16_t> preferred)> start;
  // Rewrites the provider's base_url from `recorded` to `new_url` (backup reason
  // "repoint_base_url"), checking afresh that the file still holds `recorded`.
  std::function<Result<RepointOutcome>(const std::string& recorded, const std::string& new_url)>
      repoint;
  // Sets config_changed_at to now and saves the state file.
  std::function<void()> mark_config_changed;
  std::function<void(std::string)> log;
};

struct RestoreResult {
  bool started = false;
  // Set when the bridge started on a new port but config.toml could not be repointed; the
  // state view shows it so the user knows Codex still names the old port.
  std::optional<AppError> repoint_error;
};

RestoreResult restore_bridge_on_startup(const RestoreDeps& deps);

}  // namespace qiro::bridge
