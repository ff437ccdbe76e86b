#pragma once
// What the state view needs from other subsystems: the Codex app finder and the summary of
// Codex's config.toml with the model classification.

#include "codex/codex_app_info.h"
#include "service/launcher_service.h"
#include "service/state_file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qiro {

// The Codex app finder.
CodexAppInfo codex_app_info_for_view(LauncherService& service);

struct ConfigSummaryForView {
  bool managed = false;  // config.toml is the launcher's own
  std::optional<std::string> model;
  std::optional<ReasoningEffort> effort;
  std::optional<bool> chinese;
  std::optional<std::string> key_hint;
  std::uint16_t bridge_port = 0;      // non-zero: the base address points at a local bridge
  bool model_is_claude_text = false;  // the model classification of `model`
};

// Summary of <codex_home>/config.toml. A missing or foreign file is simply not managed.
ConfigSummaryForView config_summary_for_view(const LauncherService& service);

// The bridge running on `running` (0: not running) is the one Codex calls: config.toml names
// that very port. After a failed repoint the bridge runs on another port, and Codex, which calls
// the named one, does not depend on this process.
bool bridge_on_port_serves_codex(const ConfigSummaryForView& summary, std::uint32_t running);

// The bridge runs and config.toml points Codex at the bridge's own port.
bool bridge_serves_codex(LauncherService& service);

}  // namespace qiro
