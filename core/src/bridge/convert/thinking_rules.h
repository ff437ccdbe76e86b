#pragma once
// Whether a converted request asks for thinking, in which form, and how a forced tool choice
// is reconciled with it. Depends on the model family, the effort word and whether the tool
// history can replay a signed thinking block.

#include "base/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qiro::bridge {

inline constexpr std::string_view kThinkingReplayError =
    "Anthropic model requires thinking, but the tool history has no signed thinking block to "
    "replay";
inline constexpr std::string_view kForcedToolChoiceError =
    "Anthropic model requires adaptive thinking and cannot honor a forced tool_choice";

// Trimmed, ASCII lower-cased, "." and "_" replaced by "-".
std::string normalize_model_name(std::string_view model_id);

struct ModelFamily {
  bool adaptive = false;           // ADAPTIVE_MODELS
  bool adaptive_default = false;   // ADAPTIVE_DEFAULT_MODELS
  bool thinking_required = false;  // THINKING_REQUIRED_MODELS
  bool replay_exempt = false;      // REPLAY_EXEMPT_MODELS
  bool fable_5_2 = false;          // "fable-5-2" not followed by a digit
};
ModelFamily classify_model(std::string_view model_id);

struct EffortInfo {
  std::optional<std::int64_t> budget;        // thinking budget of a listed word
  std::optional<std::string_view> adaptive;  // adaptive effort word
  bool off = false;
  bool listed() const { return budget.has_value(); }
};
EffortInfo effort_info(std::optional<std::string_view> effort);
std::optional<std::string_view> map_adaptive_effort(std::optional<std::string_view> effort);

// True when the last user turn may run with thinking: it answers no tool calls, or every call
// it answers was made by the assistant turn before it, which holds a thinking block.
bool tool_history_condition(const json::array& messages);

enum class ThinkingMode { None, Disabled, Adaptive, Enabled };

struct ThinkingOutcome {
  ThinkingMode mode = ThinkingMode::None;
  std::optional<std::string> output_effort;  // Adaptive only
  std::int64_t budget_tokens = 0;            // Enabled only
  bool on() const { return mode == ThinkingMode::Adaptive || mode == ThinkingMode::Enabled; }
};

// Nothing when the model needs thinking that the history cannot replay (kThinkingReplayError).
std::optional<ThinkingOutcome> decide_thinking(std::string_view model_id,
                                               std::optional<std::string_view> effort,
                                               std::int64_t max_tokens, bool history_ok);

// True when the mapped tool choice forces a tool ("any" or "tool").
bool is_forcing_tool_choice(const json::object& tool_choice);

}  // namespace qiro::bridge
