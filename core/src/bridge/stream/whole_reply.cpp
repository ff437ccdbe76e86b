/*
 * Folds an Anthropic event-stream text into the single message it describes, then turns such a
 * message into one Responses object. aggregate_anthropic_sse cuts the text into events and hands
 * each to aggregate_sse_event, which records the message_start message, builds blocks by index
 * from their start and delta events, and buffers tool-use input until content_block_stop parses
 * it. Stop reason and usage come from message_delta. convert_message_response then walks the
 * content blocks, gathering runs of text into one message item that is flushed before each
 * reasoning or tool item, so items keep upstream order.
 */
#include "bridge/stream/whole_reply.h"

#include "base/text.h"
#include "bridge/convert/canonical_json.h"
#include "bridge/convert/json_ops.h"
#include "bridge/convert/output_items.h"
#include "bridge/stream/object_view.h"
#include "bridge/stream/sse.h"
#include "bridge/stream/stream_state.h"

namespace qiro::bridge {
namespace {

ProxyError aggregation_error(std::string_view text) {
  return ProxyError::transform("anthropic SSE aggregation: " + std::string(text));
}

// The data lines of one event joined with LF; one blank after the colon is dropped.
std::string event_data(std::string_view event_text) {
  std::string data;
  bool first = true;
  std::string_view rest = event_text;
  while (auto line = lines_next(rest)) {
    if (!line->starts_with("data:")) continue;
    std::string_view value = line->substr(5);
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (!first) data.push_back('\n');
    data.append(value);
    first = false;
  }
  return data;
}

// A missing or non-integer index yields nothing, and the callers then drop the whole event.
std::optional<std::uint64_t> event_index(const json::value& event) {
  const json::value* index = member(event, "index");
  return index == nullptr ? std::nullopt : get_u64(*index);
}

// Appends piece to the string member key of block; a missing or non-string member counts as
// empty.
void append_text_member(json::object& block, std::string_view key, std::string_view piece) {
  json::value* v = block.if_contains(key);
  if (v != nullptr && v->is_string()) {
    v->get_string().append(piece);
  } else {
    set_member(block, key, json::string(piece));
  }
}

// Tool-input fragments go to the side buffer, not the block, because partial JSON is only
// parseable once whole. A signature replaces the previous one, while text and thinking accumulate.
// Unknown delta types are ignored, and a delta for an index with no start event creates an empty
// block through the map's operator[].
void fold_block_delta(SseAggregation& state, std::uint64_t index, const json::value& event) {
  static const json::value kEmpty = json::object();
  const json::value* delta = member(event, "delta");
  if (delta == nullptr) delta = &kEmpty;
  std::string_view type = string_member(*delta, "type").value_or("");
  if (type == "input_json_delta") {
    state.input_buffers[index].append(string_member(*delta, "partial_json").value_or(""));
    return;
  }
  std::string_view key = type == "text_delta"        ? "text"
                         : type == "thinking_delta"  ? "thinking"
                         : type == "signature_delta" ? "signature"
                                                     : "";
  if (key.empty()) return;
  json::object& block = state.blocks[index];
  std::string_view piece = string_member(*delta, key).value_or("");
  if (type == "signature_delta") {
    set_member(block, key, json::string(piece));
  } else {
    append_text_member(block, key, piece);
  }
}

// Acts only when some non-blank input was buffered and the block exists, so a tool block without
// deltas keeps the input its start event carried. Text that does not parse becomes an empty
// object.
void fold_block_stop(SseAggregation& state, std::uint64_t index) {
  auto buffer = state.input_buffers.find(index);
  if (buffer == state.input_buffers.end() || is_blank_text(buffer->second)) return;
  auto block = state.blocks.find(index);
  if (block == state.blocks.end()) return;
  std::optional<json::value> input = parse_embedded_json(buffer->second);
  set_member(block->second, "input", input ? std::move(*input) : json::value(json::object()));
}

// Merges usage per key, but a zero never overwrites a positive count. With output_tokens 12
// already stored, an update of 0 keeps 12 and an update of 30 stores 30. A missing or non-object
// usage is first replaced by an empty object.
void apply_usage_update(json::object& message, const json::object& update) {
  json::value* usage = message.if_contains("usage");
  if (usage == nullptr || !usage->is_object()) {
    set_member(message, "usage", json::object());
    usage = message.if_contains("usage");
  }
  json::object& target = usage->get_object();
  for (const auto& m : update) {
    const json::value* existing = target.if_contains(m.key());
    bool zero_update = get_u64(m.value()) == std::uint64_t{0};
    bool existing_positive = existing != nullptr && get_u64(*existing).value_or(0) > 0;
    if (zero_update && existing_positive) continue;
    target[m.key()] = m.value();
  }
}

// "msg_01" becomes "resp_msg_01", "resp_x" is kept, and a missing or empty id gives
// "resp_quillmux".
std::string whole_response_id(const json::value& message) {
  std::optional<std::string_view> id = string_member(message, "id");
  if (!id || id->empty()) return "resp_quillmux";
  if (id->starts_with("resp_")) return std::string(*id);
  return "resp_" + std::string(*id);
}

// An envelope is a body typed "error" or one with an "error" member; without the member, the body
// itself supplies type and message. For example
// {"type":"error","error":{"type":"overloaded_error","message":"busy"}} gives "Anthropic upstream
// overloaded_error: busy".
std::optional<ProxyError> error_envelope_error(const json::value& message) {
  if (!message.is_object()) return std::nullopt;
  const json::object& body = message.get_object();
  if (!json_type_is(message, "error") && !body.contains("error")) return std::nullopt;
  const json::value* e = body.if_contains("error");
  if (e == nullptr) e = &message;
  std::string type = std::string(string_member(*e, "type").value_or("error"));
  std::string text = "Anthropic upstream returned an error envelope";
  if (auto m = string_member(*e, "message")) {
    text = std::string(*m);
  } else if (e->is_string()) {
    text = std::string(e->get_string());
  }
  return ProxyError::transform("Anthropic upstream " + type + ": " + text);
}

void append_tool_item(std::string_view response_id, const json::object& block,
                      const ToolContext& ctx, json::array& items, json::array& pending) {
  // Pending text is flushed first so the message item precedes the call in output order.
  message_output_items(response_id, items, pending);
  std::string call_id(object_string(block, "id").value_or(""));
  std::string name(object_string(block, "name").value_or(""));
  const json::value* input = block.if_contains("input");
  json::value args =
      fix_read_tool_args(name, input != nullptr ? *input : json::value(json::object()));
  std::string item_id = tool_call_item_id(call_id, name, ctx);
  items.push_back(
      build_tool_call_item(item_id, "completed", call_id, name, canonical_json_string(args), ctx));
}

// Ids carry the item's position at the time it is added. With response id "resp_a" and blocks
// text, thinking, text, the items are "msg_a_0", "rs_resp_a_1" and "msg_a_2".
json::array output_items(std::string_view response_id, const json::value& message,
                         const ToolContext& ctx) {
  json::array items;
  json::array pending;
  const json::value* content = member(message, "content");
  if (content == nullptr || !content->is_array()) return items;
  for (const json::value& block : content->get_array()) {
    std::string_view type = string_member(block, "type").value_or("");
    if (type == "text") {
      if (auto text = string_member(block, "text")) pending.push_back(output_text_part(*text));
    } else if (type == "thinking" || type == "redacted_thinking") {
      message_output_items(response_id, items, pending);
      std::string id = "rs_" + std::string(response_id) + "_" + std::to_string(items.size());
      if (auto item = build_reasoning_item(id, block)) items.push_back(std::move(*item));
    } else if (type == "tool_use") {
      append_tool_item(response_id, block.get_object(), ctx, items, pending);
    }
  }
  // Flushes text left after the last non-text block.
  message_output_items(response_id, items, pending);
  return items;
}

}  // namespace

// Blank data, "[DONE]", unparsable JSON and events without a type are all skipped without error.
std::optional<ProxyError> aggregate_sse_event(std::string_view event_text, SseAggregation& state) {
  std::string data = event_data(event_text);
  std::string_view trimmed = trim_unicode(data);
  if (trimmed.empty() || trimmed == "[DONE]") return std::nullopt;
  std::optional<json::value> event = parse_embedded_json(data);
  if (!event) return std::nullopt;
  std::optional<std::string_view> type = string_member(*event, "type");
  if (!type) return std::nullopt;

  if (*type == "error") {
    const json::value* error = member(*event, "error");
    std::optional<std::string_view> message;
    if (error != nullptr) message = string_member(*error, "message");
    if (!message) return ProxyError::transform("upstream anthropic SSE error");
    return ProxyError::transform("anthropic SSE error event: " + std::string(*message));
  }
  if (*type == "message_start") {
    if (const json::value* m = member(*event, "message"); m && m->is_object()) {
      // A later message_start replaces an earlier one.
      state.message = m->get_object();
    }
  } else if (*type == "message_delta") {
    if (const json::value* delta = member(*event, "delta")) {
      if (auto reason = string_member(*delta, "stop_reason"))
        state.stop_reason = std::string(*reason);
    }
    if (const json::value* usage = member(*event, "usage"); usage && usage->is_object()) {
      if (!state.usage_update) state.usage_update.emplace();
      // Usage members are merged per key across message_delta events, the later value winning; the
      // zero guard applies only later, against message_start usage.
      for (const auto& m : usage->get_object()) (*state.usage_update)[m.key()] = m.value();
    }
  } else if (*type == "message_stop") {
    state.stop_seen = true;
  } else if (*type == "content_block_start") {
    std::optional<std::uint64_t> index = event_index(*event);
    if (!index) return std::nullopt;
    const json::value* block = member(*event, "content_block");
    // A start without an object content_block becomes a text block. A repeated start for an index
    // resets its block, but try_emplace leaves any buffered tool input in place.
    state.blocks[*index] = (block != nullptr && block->is_object())
                               ? block->get_object()
                               : json::object{{"type", "text"}};
    state.input_buffers.try_emplace(*index);
  } else if (*type == "content_block_delta") {
    if (std::optional<std::uint64_t> index = event_index(*event))
      fold_block_delta(state, *index, *event);
  } else if (*type == "content_block_stop") {
    if (std::optional<std::uint64_t> index = event_index(*event)) fold_block_stop(state, *index);
  }
  return std::nullopt;
}

ProxyResult<json::object> aggregate_anthropic_sse(std::string_view text) {
  SseAggregation state;
  std::size_t consumed = 0;
  while (auto end = find_sse_event_end(text, consumed)) {
    // Clamps the event end so the substring length cannot wrap below zero when the end lies before
    // the cursor.
    std::size_t event_end = end->event_end > consumed ? end->event_end : consumed;
    if (auto err = aggregate_sse_event(text.substr(consumed, event_end - consumed), state)) {
      return *err;
    }
    consumed = end->consumed_end;
  }
  // Text after the last event separator is still folded as one final event, unless it is blank.
  std::string_view rest = text.substr(consumed);
  if (!is_blank_text(rest)) {
    if (auto err = aggregate_sse_event(rest, state)) return *err;
  }
  if (!state.message) return aggregation_error("missing message_start event");
  // Either message_stop or a stop reason counts as a proper end; the two messages differ only by
  // whether any block arrived.
  if (!state.stop_seen && !state.stop_reason) {
    // Without a stop reason the connection was cut: the answer is not whole, whatever arrived.
    if (state.blocks.empty()) return aggregation_error("stream ended before message_stop");
    return aggregation_error("upstream stream was cut off before message_stop");
  }
  json::object message = std::move(*state.message);
  json::array content;
  content.reserve(state.blocks.size());
  // The map iterates in ascending index, so content follows upstream indexes whatever order events
  // arrived in, and gaps in the indexes close up.
  for (auto& [index, block] : state.blocks) content.push_back(std::move(block));
  set_member(message, "content", std::move(content));
  if (state.stop_reason) set_member(message, "stop_reason", json::string(*state.stop_reason));
  if (state.usage_update) apply_usage_update(message, *state.usage_update);
  return message;
}

ProxyResult<json::object> convert_message_response(json::value message, const ToolContext& ctx) {
  if (auto err = error_envelope_error(message)) return *err;
  std::string response_id = whole_response_id(message);
  std::string model(string_member(message, "model").value_or(""));
  json::array items = output_items(response_id, message, ctx);

  std::optional<std::string> stop_reason;
  if (auto reason = string_member(message, "stop_reason")) stop_reason = std::string(*reason);
  // stop_reason_status maps an absent or unrecognized reason to its own choice of status;
  // incomplete_details is added only when it reports a reason.
  StopStatus status = stop_reason_status(stop_reason);

  const json::value* usage = member(message, "usage");
  json::object response;
  response.reserve(8);
  response.emplace("id", response_id);
  response.emplace("object", "response");
  response.emplace("created_at", 0);
  response.emplace("status", status.status);
  response.emplace("model", model);
  response.emplace("output", std::move(items));
  // Usage that is missing or not an object maps to the zero usage.
  response.emplace(
      "usage", map_usage(usage != nullptr && usage->is_object() ? &usage->get_object() : nullptr));
  if (status.reason)
    response.emplace("incomplete_details", json::object{{"reason", *status.reason}});
  return response;
}

// Does nothing when there is no pending text, so no empty message item is ever added. The id
// suffix is the item's index in items at this moment.
void message_output_items(std::string_view response_id, json::array& items, json::array& pending) {
  if (pending.empty()) return;
  json::object item;
  item.reserve(5);
  item.emplace("id", message_item_id(response_id) + "_" + std::to_string(items.size()));
  item.emplace("type", "message");
  item.emplace("status", "completed");
  item.emplace("role", "assistant");
  item.emplace("content", std::move(pending));
  items.push_back(std::move(item));
  // Reassigned because the moved-from array's contents are unspecified; later text must start from
  // an empty list.
  pending = json::array();
}

}  // namespace qiro::bridge
