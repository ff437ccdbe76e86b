#pragma once
// Loading the command table into a test's dispatcher, and the table with one_click starting the
// real bridge, as the app loads it, for tests that run one click end to end.

#include "commands/command_table.h"
#include "service/bridge_control.h"

#include <gtest/gtest.h>

#include <optional>

namespace qiro::test {

inline void load_commands(Dispatcher& dispatcher, CommandDeps deps = {}) {
  auto loaded = load_command_table(dispatcher, std::move(deps));
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
}

inline void register_commands_with_bridge(Dispatcher& dispatcher, ToolPaths tools) {
  CommandDeps deps;  // one_click as the launcher runs it (launcher_one_click_deps)
  deps.one_click.codex.tools = std::move(tools);
  load_commands(dispatcher, std::move(deps));
}

}  // namespace qiro::test
