#pragma once
// The command table: every command the front end can call, each entry with its name, its
// arguments and its body. It is the one list of commands; the contract check compares it with
// the front end's (frontend/src/api/contract.ts).

#include "codex/app_finder.h"
#include "commands/codex.h"
#include "commands/dispatcher.h"
#include "commands/one_click.h"

#include <functional>
#include <vector>

namespace qiro {

// one_click as the launcher runs it: it starts the real bridge and brings the tray in line.
OneClickDeps launcher_one_click_deps();

// The page's self-test driver: the plan it runs and the lines it reports. Only a test build's
// shell fills these (in sandbox mode); otherwise the plan is null and no line is kept.
struct SelfTestHooks {
  std::function<Result<json::value>()> plan;
  std::function<Result<json::value>(const CommandArgs&)> report;
};

// What the bodies reach beyond the service; tests hand in stand-ins.
struct CommandDeps {
  OneClickDeps one_click = launcher_one_click_deps();
  InstallCommandOptions install;  // release_info, install_codex
  CodexControl codex;             // launch_codex
  SelfTestHooks selftest;         // selftest_plan, selftest_report
};

std::vector<CommandSpec> command_table(CommandDeps deps = {});

// The events the page listens to, each with its payload's shape, for the contract check.
struct EventSpec {
  std::string_view name;
  ShapeFn payload = nullptr;
};
std::vector<EventSpec> event_table();

// Loads the whole table into the dispatcher; an error names the table's faults.
Status load_command_table(Dispatcher& dispatcher, CommandDeps deps = {});

}  // namespace qiro
