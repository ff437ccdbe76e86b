#pragma once
// The whole command table with one_click starting the real bridge, as the app registers it, for
// tests that run one click end to end.

#include "commands/command_table.h"
#include "service/bridge_control.h"

#include <optional>

namespace qiro::test {

inline void register_commands_with_bridge(Dispatcher& dispatcher, ToolPaths tools) {
  register_all_commands(dispatcher);
  OneClickDeps deps;
  deps.codex.tools = std::move(tools);
  deps.start_bridge = [](LauncherService& s, std::optional<std::uint16_t> preferred) {
    return start_bridge(s, preferred);
  };
  register_one_click_commands(dispatcher, std::move(deps));
}

}  // namespace qiro::test
