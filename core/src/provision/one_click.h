#pragma once
// One-click configuration of Codex: the launcher's key for the chosen group, a check that the key
// offers the chosen model, the model catalog and a backed-up config.toml, with the local bridge
// in between for Claude models. Each step is reported through "provision-progress".

#include "base/app_error.h"
#include "base/clock.h"
#include "base/event_sink.h"
#include "base/json_record.h"
#include "base/paths.h"
#include "base/secret_store.h"
#include "base/step_state.h"
#include "config/codex_edit.h"
#include "models/reasoning_effort.h"
#include "provision/launcher_key.h"
#include "site/site_context.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

struct OneClickInput {
  std::string group;
  std::string model;
  ReasoningEffort effort = ReasoningEffort::High;
  bool chinese = false;
  bool operator==(const OneClickInput&) const = default;
};
BOOST_DESCRIBE_STRUCT(OneClickInput, (), (group, model, effort, chinese))

// The command's `input`; a bad shape answers invalid_input with the reader's text, which names
// the expected shape "struct OneClickInput".
Result<OneClickInput> parse_one_click_input(const json::value& v);

struct OneClickResult {
  bool created_key = false;
  std::optional<std::string> backup_dir;
  bool via_bridge = false;
  bool operator==(const OneClickResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(OneClickResult, (), (created_key, backup_dir, via_bridge))

enum class ProvisionStep { Key, Verify, Config };
BOOST_DESCRIBE_ENUM(ProvisionStep, Key, Verify, Config)

// The payload of "provision-progress".
struct ProvisionProgress {
  ProvisionStep step = ProvisionStep::Key;
  StepState state = StepState::Doing;
  std::optional<std::string> note;
};
BOOST_DESCRIBE_STRUCT(ProvisionProgress, (), (step, state, note))
inline constexpr std::string_view kProvisionProgressEvent = "provision-progress";

// What the provisioning steps are lent by the caller.
struct ProvisionContext {
  const SiteContext& site;
  Session session;
  const Paths& paths;
  SecretStore& secrets;
  const Clock& clock;
  EventSink& events;  // "provision-progress"
  Sleeper sleep;      // waits between key probes
};

// What the caller worked out before the steps: the engine's own model list and the bridge.
struct ProvisionPlan {
  std::optional<std::string> engine_models;
  bool via_bridge = false;
  std::optional<std::string> bridge_url;  // set when the bridge runs
};

struct ProvisionOutcome {
  ProvisionedKey key;
  ConfigWriteOutcome config;
};

// The reported steps of one-click: checks the Codex home, then the key for the group (found,
// reused or created), the check that it offers the model (and that the bridge runs when the
// model needs it), then the model catalog and the backed-up config.toml.
Result<ProvisionOutcome> provision_codex(const ProvisionContext& ctx, const OneClickInput& input,
                                         const ProvisionPlan& plan);

}  // namespace qiro
