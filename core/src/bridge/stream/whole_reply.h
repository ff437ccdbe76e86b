#pragma once
// Whole replies for clients that asked for no stream: an Anthropic event stream text folded
// into the one message it describes, and an Anthropic message turned into one Responses object.

#include "base/json.h"
#include "bridge/convert/tool_context.h"
#include "bridge/error_replies.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qiro::bridge {

// A value or the conversion error (kind transform).
template <typename T>
using ProxyResult = std::variant<T, ProxyError>;

// Folding state of one event stream text.
struct SseAggregation {
  std::optional<json::object> message;                 // of the last message_start
  std::map<std::uint64_t, json::object> blocks;        // content blocks by index
  std::map<std::uint64_t, std::string> input_buffers;  // tool-use partial_json by index
  std::optional<std::string> stop_reason;
  std::optional<json::object> usage_update;
  bool stop_seen = false;
};

// Folds one event (its text without the blank line) into the state. Fails only for an upstream
// error event.
std::optional<ProxyError> aggregate_sse_event(std::string_view event_text, SseAggregation& state);

// The Anthropic message an event stream text describes.
ProxyResult<json::object> aggregate_anthropic_sse(std::string_view text);

// One Responses object from an Anthropic message; fails only for an error envelope.
ProxyResult<json::object> convert_message_response(json::value message, const ToolContext& ctx);

// Appends one assistant message item holding the pending text parts, when there are any, and
// empties them.
void message_output_items(std::string_view response_id, json::array& items, json::array& pending);

}  // namespace qiro::bridge
