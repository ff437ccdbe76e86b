/*
 * Decides the thinking part of a converted request from the model id, the effort word and a
 * tool-history check. classify_model normalizes the id and tests it against fixed lists, and
 * effort_info looks the effort word up in a table that gives a token budget and an adaptive effort
 * word. decide_thinking combines both with the history flag. Adaptive-default models, other
 * adaptive models and all remaining models each take their own branch.
 */
#include "bridge/convert/thinking_rules.h"

#include "base/text.h"
#include "bridge/convert/json_ops.h"

#include <algorithm>
#include <set>

namespace qiro::bridge {
namespace {

// Membership is tested by substring on the normalized id, so an id containing "opus-5-5" is also
// in this list through "opus-5".
constexpr std::string_view kAdaptiveModels[] = {"fable-5",  "mythos-5", "mythos-preview",
                                                "sonnet-5", "opus-5",   "opus-4-8",
                                                "opus-4-7", "opus-4-6", "sonnet-4-6"};
constexpr std::string_view kAdaptiveDefaultModels[] = {"fable-5", "mythos-5", "mythos-preview",
                                                       "opus-5", "sonnet-5"};
constexpr std::string_view kThinkingRequiredModels[] = {"fable-5", "mythos-5", "opus-5-5",
                                                        "sonnet-5-5"};
constexpr std::string_view kReplayExemptModels[] = {"opus-5-5", "sonnet-5-5"};
constexpr std::string_view kFable52 = "fable-5-2";

// The budget feeds Enabled mode and the adaptive word feeds Adaptive mode's output effort.
struct EffortRow {
  std::string_view word;
  std::int64_t budget;
  std::string_view adaptive;
};
constexpr EffortRow kEffortRows[] = {
    {"minimal", 2048, "low"}, {"low", 2048, "low"},    {"medium", 8192, "medium"},
    {"high", 16384, "high"},  {"xhigh", 24576, "max"}, {"ultra", 24576, "max"},
    {"max", 24576, "max"},
};
constexpr std::string_view kOffWords[] = {"off", "none", "disabled"};

template <std::size_t N>
bool in_list(std::string_view id, const std::string_view (&list)[N]) {
  return std::any_of(std::begin(list), std::end(list),
                     [&](std::string_view e) { return id.find(e) != std::string_view::npos; });
}

// True when some occurrence of "fable-5-2" ends the id or is followed by a non-digit. So
// "fable-5-2-x" matches and "fable-5-20" alone does not. Every occurrence is tried, each search
// restarting one past the last hit.
bool fable_5_2_alone(std::string_view id) {
  for (auto pos = id.find(kFable52); pos != std::string_view::npos;
       pos = id.find(kFable52, pos + 1)) {
    std::size_t next = pos + kFable52.size();
    if (next >= id.size() || id[next] < '0' || id[next] > '9') return true;
  }
  return false;
}

bool is_thinking_block(const json::value& b) {
  auto t = string_member(b, "type");
  return t && (*t == "thinking" || *t == "redacted_thinking");
}

}  // namespace

// For example, " Sonnet_4.6 " becomes "sonnet-4-6", which the substring lists then match.
std::string normalize_model_name(std::string_view model_id) {
  std::string out = to_lower_ascii(trim_unicode(model_id));
  std::replace(out.begin(), out.end(), '.', '-');
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

ModelFamily classify_model(std::string_view model_id) {
  std::string id = normalize_model_name(model_id);
  ModelFamily f;
  // An id that is empty after normalizing leaves every flag false.
  if (id.empty()) return f;
  f.adaptive = in_list(id, kAdaptiveModels);
  f.adaptive_default = in_list(id, kAdaptiveDefaultModels);
  f.thinking_required = in_list(id, kThinkingRequiredModels);
  f.replay_exempt = in_list(id, kReplayExemptModels);
  f.fable_5_2 = fable_5_2_alone(id);
  return f;
}

EffortInfo effort_info(std::optional<std::string_view> effort) {
  EffortInfo info;
  if (!effort) return info;
  // The lookup ignores case and surrounding space, so " XHigh " gives budget 24576 and adaptive
  // word "max". A word found in neither table leaves everything unset, so both listed() and off
  // are false.
  std::string word = to_lower_ascii(trim_unicode(*effort));
  for (const auto& row : kEffortRows) {
    if (row.word == word) {
      info.budget = row.budget;
      info.adaptive = row.adaptive;
      return info;
    }
  }
  // Off words are checked only after the table misses and have no budget, so off and listed()
  // never hold together.
  info.off = std::find(std::begin(kOffWords), std::end(kOffWords), word) != std::end(kOffWords);
  return info;
}

std::optional<std::string_view> map_adaptive_effort(std::optional<std::string_view> effort) {
  return effort_info(effort).adaptive;
}

bool tool_history_condition(const json::array& messages) {
  if (messages.empty()) return false;
  const json::value& last = messages.back();
  auto role = string_member(last, "role");
  if (!last.is_object() || !role || *role != "user") return false;
  const json::value* content = member(last, "content");
  // A last user turn with no content blocks counts as answering no calls.
  if (content == nullptr || !content->is_array() || content->get_array().empty()) return true;
  std::vector<std::string_view> ids;
  for (const auto& b : content->get_array()) {
    if (!json_type_is(b, "tool_result")) continue;
    auto id = string_member(b, "tool_use_id");
    // A tool_result without a non-empty tool_use_id fails the whole check.
    if (!id || id->empty()) return false;
    ids.push_back(*id);
  }
  if (ids.empty()) return true;
  // With only one message, the "previous" one is the user turn itself, and its role then fails the
  // assistant test.
  const json::value& prev = messages.size() >= 2 ? messages[messages.size() - 2] : last;
  auto prev_role = string_member(prev, "role");
  if (!prev_role || *prev_role != "assistant") return false;
  const json::value* prev_content = member(prev, "content");
  if (prev_content == nullptr || !prev_content->is_array()) return false;
  const auto& blocks = prev_content->get_array();
  if (std::none_of(blocks.begin(), blocks.end(), is_thinking_block)) return false;
  std::set<std::string_view> uses;
  for (const auto& b : blocks) {
    if (!json_type_is(b, "tool_use")) continue;
    if (auto id = string_member(b, "id")) uses.insert(*id);
  }
  return std::all_of(ids.begin(), ids.end(), [&](std::string_view id) { return uses.count(id); });
}

std::optional<ThinkingOutcome> decide_thinking(std::string_view model_id,
                                               std::optional<std::string_view> effort,
                                               std::int64_t max_tokens, bool history_ok) {
  ModelFamily f = classify_model(model_id);
  EffortInfo e = effort_info(effort);
  // Thinking may run when the history passes or the model is exempt from replay through either
  // list flag.
  bool permitted = history_ok || f.replay_exempt || f.fable_5_2;
  auto adaptive = [&] {
    ThinkingOutcome o;
    o.mode = ThinkingMode::Adaptive;
    if (e.adaptive) {
      o.output_effort = std::string(*e.adaptive);
    } else if (f.thinking_required && e.off) {
      o.output_effort = "low";
    }
    return o;
  };
  ThinkingOutcome disabled;
  disabled.mode = ThinkingMode::Disabled;
  const ThinkingOutcome none;

  // Adaptive-default models without replay yield nothing (the replay error) if thinking is
  // required, else Disabled. With replay they run adaptive unless the effort is off and thinking
  // is not required.
  if (f.adaptive && f.adaptive_default) {
    if (!permitted) {
      if (f.thinking_required) return std::nullopt;
      return disabled;
    }
    if (f.thinking_required || !e.off) return adaptive();
    return disabled;
  }
  if (f.adaptive) {
    // Other adaptive models turn thinking on only for a listed word. An off word is not listed, so
    // without replay it gives None, not Disabled.
    if (!permitted) return e.listed() ? disabled : none;
    if (e.off) return disabled;
    return e.listed() ? adaptive() : none;
  }
  if (!permitted) return none;
  if (e.off) return disabled;
  if (!e.listed()) return none;
  // For example, max_tokens 10000 with "high" gives min(5000, 16384) = 5000 budget tokens.
  // max_tokens 1500 with "low" gives 750, below 1024, so the mode stays None.
  std::int64_t n = std::min(max_tokens / 2, *e.budget);
  if (n < 1024) return none;
  ThinkingOutcome o;
  o.mode = ThinkingMode::Enabled;
  o.budget_tokens = n;
  return o;
}

bool is_forcing_tool_choice(const json::object& tool_choice) {
  auto t = string_member(tool_choice, "type");
  return t && (*t == "any" || *t == "tool");
}

}  // namespace qiro::bridge
