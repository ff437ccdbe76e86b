// Closing blocks and ending a streamed reply.

#include "base/text.h"
#include "bridge/convert/base64url.h"
#include "bridge/convert/canonical_json.h"
#include "bridge/convert/json_ops.h"
#include "bridge/convert/markers.h"
#include "bridge/convert/output_items.h"
#include "bridge/stream/object_view.h"
#include "bridge/stream/stream_state.h"

#include <algorithm>
#include <array>

namespace qiro::bridge {
namespace {

SseFrame done_frame(std::string_view type, const BlockState& b, std::string_view index_key,
                    std::string_view last_key, json::value last) {
  json::object p;
  p.reserve(5);
  p.emplace("type", type);
  p.emplace("item_id", b.item_id);
  p.emplace("output_index", b.output_index);
  if (!index_key.empty()) p.emplace(index_key, 0);
  p.emplace(last_key, std::move(last));
  return write_sse_event(type, json::value(std::move(p)));
}

json::object summary_text_part(std::string_view text) {
  json::object part;
  part.emplace("type", "summary_text");
  part.emplace("text", text);
  return part;
}

std::optional<json::object> close_text(const BlockState& b, SseFrames& out) {
  json::object item;
  item.reserve(5);
  item.emplace("id", b.item_id);
  item.emplace("type", "message");
  item.emplace("status", "completed");
  item.emplace("role", "assistant");
  item.emplace("content", json::array{output_text_part(b.content)});
  out.push_back(
      done_frame("response.output_text.done", b, "content_index", "text", json::string(b.content)));
  out.push_back(done_frame("response.content_part.done", b, "content_index", "part",
                           output_text_part(b.content)));
  return item;
}

// A thinking block that cannot be carried (no signature) still gets its done events, because
// Codex saw it announced; its item has no encrypted content and is not kept in the outputs.
json::object uncarried_reasoning_item(const BlockState& b) {
  json::object item;
  item.emplace("id", b.item_id);
  item.emplace("type", "reasoning");
  json::array summary;
  if (!b.content.empty()) summary.push_back(summary_text_part(b.content));
  item.emplace("summary", std::move(summary));
  return item;
}

std::optional<json::object> close_reasoning(BlockState& b, SseFrames& out) {
  if (json_type_is(b.block, "thinking")) {
    set_member(b.block.get_object(), "thinking", json::string(b.content));
  }
  std::optional<json::object> item = build_reasoning_item(b.item_id, b.block);
  if (b.summary_part_open) {
    out.push_back(done_frame("response.reasoning_summary_text.done", b, "summary_index", "text",
                             json::string(b.content)));
    out.push_back(done_frame("response.reasoning_summary_part.done", b, "summary_index", "part",
                             summary_text_part(b.content)));
  }
  if (!item) out.push_back(emit_output_item_done(b.output_index, uncarried_reasoning_item(b)));
  return item;
}

std::string tool_arguments(const BlockState& b) {
  std::string_view raw = b.content;
  if (is_blank_text(raw)) raw = b.initial_input;
  if (is_blank_text(raw)) return "{}";
  if (b.name == "Read") {
    std::optional<json::value> parsed = parse_embedded_json(raw);
    if (!parsed) return std::string(raw);
    return compact_json(fix_read_tool_args(b.name, std::move(*parsed)));
  }
  std::optional<json::value> parsed = parse_embedded_json(trim_unicode(raw));
  if (!parsed) return std::string(raw);
  return canonical_json_string(*parsed);
}

std::optional<json::object> close_tool(const StreamState& state, const BlockState& b,
                                       SseFrames& out) {
  std::string arguments = tool_arguments(b);
  json::object item =
      build_tool_call_item(b.item_id, "completed", b.call_id, b.name, arguments, state.tools);
  const ToolMapping* mapping = tool_kind(state.tools, b.name);
  if (mapping != nullptr && mapping->kind == ToolKind::Custom) {
    std::string_view input;
    if (auto s = object_string(item, "input")) input = *s;
    json::object p;
    p.reserve(4);
    p.emplace("type", "response.custom_tool_call_input.done");
    p.emplace("item_id", b.item_id);
    p.emplace("output_index", b.output_index);
    p.emplace("input", input);
    out.push_back(
        write_sse_event("response.custom_tool_call_input.done", json::value(std::move(p))));
  } else {
    json::object p;
    p.reserve(4);
    p.emplace("type", "response.function_call_arguments.done");
    p.emplace("item_id", b.item_id);
    p.emplace("output_index", b.output_index);
    p.emplace("arguments", arguments);
    out.push_back(
        write_sse_event("response.function_call_arguments.done", json::value(std::move(p))));
  }
  return item;
}

SseFrame final_frame(std::string_view type, json::object response) {
  json::object p;
  p.reserve(2);
  p.emplace("type", type);
  p.emplace("response", std::move(response));
  return write_sse_event(type, json::value(std::move(p)));
}

struct CompactionOutcome {
  bool success = true;
  std::string reason;  // incomplete reason when not a success
};

CompactionOutcome compaction_outcome(const std::optional<std::string>& stop_reason) {
  if (!stop_reason) return {};
  std::string_view trimmed = trim_unicode(*stop_reason);
  if (trimmed.empty()) return {};
  std::string lower = to_lower_ascii(trimmed);
  if (lower == "stop" || lower == "end_turn" || lower == "stop_sequence") return {};
  if (lower == "length" || lower == "max_tokens" || lower == "model_context_window_exceeded") {
    return {false, "max_output_tokens"};
  }
  if (lower == "refusal" || lower == "sensitive" || lower == "content_filter") {
    return {false, "content_filter"};
  }
  return {false, std::string(trimmed)};
}

std::string compaction_summary(const json::array& outputs) {
  std::string summary;
  for (const json::value& item : outputs) {
    if (!json_type_is(item, "message")) continue;
    const json::value* content = member(item, "content");
    if (content == nullptr || !content->is_array()) continue;
    for (const json::value& part : content->get_array()) {
      if (!json_type_is(part, "output_text")) continue;
      std::string_view text = trim_unicode(string_member(part, "text").value_or(""));
      if (text.empty()) continue;
      if (!summary.empty()) summary.append("\n\n");
      summary.append(text);
    }
  }
  return summary;
}

void finish_compaction(StreamState& state, SseFrames& out) {
  CompactionOutcome outcome = compaction_outcome(state.stop_reason);
  if (!outcome.success) {
    json::object response = build_response_object(state, "incomplete", sort_outputs(state.outputs));
    response.emplace("incomplete_details", json::object{{"reason", outcome.reason}});
    out.push_back(final_frame("response.incomplete", std::move(response)));
    state.finished = true;
    return;
  }
  std::string summary = compaction_summary(sort_outputs(state.outputs));
  if (summary.empty()) {
    emit_response_failed(state, "Upstream returned no summary text for the compaction turn",
                         "compaction_summary_empty", out);
    return;
  }
  std::uint32_t index = state.next_output_index++;
  json::object item = build_compaction_item(summary, state.random);
  out.push_back(emit_output_item_done(index, item));
  state.outputs.emplace_back(index, std::move(item));
  out.push_back(
      final_frame("response.completed",
                  build_response_object(state, "completed", sort_outputs(state.outputs))));
  state.finished = true;
}

}  // namespace

json::object output_text_part(std::string_view text) {
  json::object part;
  part.reserve(3);
  part.emplace("type", "output_text");
  part.emplace("text", text);
  part.emplace("annotations", json::array());
  return part;
}

void close_content_block(StreamState& state, std::uint64_t index, SseFrames& out) {
  auto it = state.blocks.find(index);
  if (it == state.blocks.end() || it->second.closed) return;
  BlockState& b = it->second;
  b.closed = true;
  std::optional<json::object> item;
  switch (b.kind) {
    case BlockKind::Text:
      item = close_text(b, out);
      break;
    case BlockKind::Reasoning:
      item = close_reasoning(b, out);
      break;
    case BlockKind::ToolCall:
      item = close_tool(state, b, out);
      break;
  }
  if (!item) return;
  out.push_back(emit_output_item_done(b.output_index, *item));
  state.outputs.emplace_back(b.output_index, std::move(*item));
}

void finish_stream(StreamState& state, SseFrames& out) {
  if (state.finished) return;
  emit_response_started(state, out);
  std::vector<std::uint64_t> open;
  for (const auto& [index, block] : state.blocks) {
    if (!block.closed) open.push_back(index);
  }
  for (std::uint64_t index : open) close_content_block(state, index, out);
  if (state.tools.compaction) {
    finish_compaction(state, out);
    return;
  }
  StopStatus status = stop_reason_status(state.stop_reason);
  json::object response = build_response_object(state, status.status, sort_outputs(state.outputs));
  if (status.reason)
    response.emplace("incomplete_details", json::object{{"reason", *status.reason}});
  out.push_back(final_frame("response.completed", std::move(response)));
  state.finished = true;
}

void emit_response_failed(StreamState& state, std::string_view message,
                          std::optional<std::string_view> type, SseFrames& out) {
  if (state.finished) return;
  state.finished = true;
  json::object error;
  error.emplace("message", message);
  if (type && !type->empty()) error.emplace("type", *type);
  json::object response = build_response_object(state, "failed", sort_outputs(state.outputs));
  response.emplace("error", std::move(error));
  out.push_back(final_frame("response.failed", std::move(response)));
}

StopStatus stop_reason_status(const std::optional<std::string>& stop_reason) {
  if (stop_reason) {
    if (*stop_reason == "max_tokens" || *stop_reason == "model_context_window_exceeded") {
      return {"incomplete", "max_output_tokens"};
    }
    if (*stop_reason == "refusal") return {"incomplete", "content_filter"};
  }
  return {"completed", std::nullopt};
}

json::array sort_outputs(const std::vector<std::pair<std::uint32_t, json::object>>& outputs) {
  std::vector<const std::pair<std::uint32_t, json::object>*> order;
  order.reserve(outputs.size());
  for (const auto& o : outputs) order.push_back(&o);
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->first < b->first; });
  json::array items;
  items.reserve(order.size());
  for (const auto* o : order) items.push_back(o->second);
  return items;
}

bool stream_has_output(const StreamState& state) {
  if (!state.outputs.empty()) return true;
  for (const auto& [index, b] : state.blocks) {
    if (!is_blank_text(b.content) || !is_blank_text(b.call_id) || !is_blank_text(b.name))
      return true;
  }
  return false;
}

json::object build_compaction_item(std::string_view summary, const RandomBytes& random) {
  std::array<unsigned char, 16> bytes{};
  random(bytes.data(), bytes.size());
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  json::object item;
  item.emplace("type", "compaction");
  item.emplace("id", "cmp_" + hex_lower(bytes.data(), bytes.size()));
  item.emplace("encrypted_content",
               std::string(kCompactionMarkerPrefix) + base64url_encode(summary));
  return item;
}

}  // namespace qiro::bridge
