#pragma once
// One-click configuration of Codex: the launcher's key for the chosen group, a check that the key
// offers the chosen model, the model catalog and a backed-up config.toml, with the local bridge
// in between for Claude models. Each step is reported through "provision-progress".

#include "base/app_error.h"
#include "base/json.h"
#include "codex/app_finder.h"
#include "provision/engine_probe.h"
#include "provision/launcher_key.h"
#include "provision/step_state.h"
#include "service/dispatcher.h"
#include "service/state_file.h"

#include <boost/asio/any_io_executor.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

class LauncherService;

struct OneClickInput {
  std::string group;
  std::string model;
  ReasoningEffort effort = ReasoningEffort::High;
  bool chinese = false;
  bool operator==(const OneClickInput&) const = default;
};

// The command's `input`; a bad shape answers invalid_input with the reader's text, which names
// the expected shape "struct OneClickInput".
Result<OneClickInput> parse_one_click_input(const json::value& v);

struct OneClickResult {
  bool created_key = false;
  std::optional<std::string> backup_dir;
  bool via_bridge = false;
  bool operator==(const OneClickResult&) const = default;
};
json::object one_click_result_json(const OneClickResult& r);  // {createdKey, backupDir, viaBridge}

enum class ProvisionStep { Key, Verify, Config };
// {step, state, note}
json::object provision_progress_json(ProvisionStep step, StepState state,
                                     const std::optional<std::string>& note);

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

// one_click {input}
void register_one_click_commands(Dispatcher& dispatcher, OneClickDeps deps = {});

}  // namespace qiro
