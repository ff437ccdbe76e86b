#pragma once
// Builders of the Responses output items that need more than copying: tool calls (mapped back
// from upstream names to the Codex tool), and the reasoning item that carries a signed
// thinking block through Codex so the next request can replay it.

#include "base/json.h"
#include "bridge/convert/tool_context.h"

#include <optional>
#include <string>
#include <string_view>

namespace qiro::bridge {

// True for the thinking blocks that can be carried and replayed: {"type": "thinking"} with a
// non-empty string "signature", or {"type": "redacted_thinking"} with a non-empty "data".
bool is_carriable_thinking_block(const json::value& block);

// kThinkingMarkerPrefix + URL-safe unpadded Base64 of the block's compact JSON (own member
// order); nothing when the block cannot be carried.
std::optional<std::string> encode_thinking_marker(const json::value& block);
// The block a marker carries, when it decodes to a carriable block.
std::optional<json::value> decode_thinking_marker(std::string_view encrypted_content,
                                                  json::storage_ptr sp = {});

// Function call, custom tool call or tool search call item, by the upstream name's entry in
// the catalogue. `input_text` is the tool input as JSON text.
json::object build_tool_call_item(std::string_view item_id, std::string_view status,
                                  std::string_view call_id, std::string_view upstream_name,
                                  std::string_view input_text, const ToolContext& ctx,
                                  json::storage_ptr sp = {});
// {"id", "type": "function_call", "status", "call_id", "name", "arguments"}.
json::object build_function_call_item(std::string_view item_id, std::string_view status,
                                      std::string_view call_id, std::string_view name,
                                      std::string_view arguments, json::storage_ptr sp = {});
// {"id", "type": "reasoning", "summary", "encrypted_content"}; nothing when the block cannot
// be carried.
std::optional<json::object> build_reasoning_item(std::string_view item_id, const json::value& block,
                                                 json::storage_ptr sp = {});

// A "Read" call with "pages": "" loses "pages"; everything else is returned unchanged.
json::value fix_read_tool_args(std::string_view tool_name, json::value args);

}  // namespace qiro::bridge
