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

// A frame or item written with an empty string where a long text goes, cut at that string:
// the text is escaped in between when the output is taken. The empty string is the last one
// in the JSON (only fixed members and brackets follow it).
struct TextHole {
  std::string before;  // up to and including the opening quote
  std::string after;   // from the closing quote on
};

// Splits serialised JSON at the last pair of adjacent quotes: for {"text":""} the pair starts at
// offset 8, so before is {"text":" and after is "}. The caller must have written exactly such an
// empty string as the last string in the JSON. Any "" earlier, such as an empty item_id, is passed
// over because rfind searches from the end.
TextHole cut_at_last_empty_string(std::string written) {
  std::size_t at = written.rfind("\"\"");
  TextHole hole;
  hole.after = written.substr(at + 1);
  written.resize(at + 1);
  hole.before = std::move(written);
  return hole;
}

// append_escaped may only reference the rope instead of copying it, when the frames refer to
// values. The rope must then stay alive and unchanged until the output is taken.
void write_with_text(TextHole hole, const TextRope& text, SseFrames& out) {
  out.bytes().append(hole.before);
  out.append_escaped(text);
  out.bytes().append(hole.after);
}

// Frames built by done_frame put last_key after every other member, so the empty string found is
// the one last_key holds.
void write_text_frame(SseFrame frame, const TextRope& text, SseFrames& out) {
  write_with_text(cut_at_last_empty_string(std::move(frame)), text, out);
  out.end_frame();
}

// The message item of a text block, its text left empty: it is written from the block.
json::object message_item(const BlockState& b) {
  json::object item;
  item.reserve(5);
  item.emplace("id", b.item_id);
  item.emplace("type", "message");
  item.emplace("status", "completed");
  item.emplace("role", "assistant");
  item.emplace("content", json::array{output_text_part("")});
  return item;
}

// The done events of a text block. Its text moves into the finished item first; each frame
// that carries it writes it from there instead of copying it.
void close_text(StreamState& state, BlockState& b, SseFrames& out) {
  OutputItem& done = state.outputs.emplace_back();
  done.output_index = b.output_index;
  done.item = message_item(b);
  done.has_text = true;
  done.text = std::move(b.text);
  // Both frames are cut at their empty text and then take the rope from done.text. b.text is
  // moved-from after the line above.
  write_text_frame(
      done_frame("response.output_text.done", b, "content_index", "text", json::string()),
      done.text, out);
  write_text_frame(
      done_frame("response.content_part.done", b, "content_index", "part", output_text_part("")),
      done.text, out);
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

std::optional<OutputItem> close_reasoning(BlockState& b, SseFrames& out) {
  // The accumulated thinking text goes into the block before the item is built from it.
  if (json_type_is(b.block, "thinking")) {
    set_member(b.block.get_object(), "thinking", json::string(b.content));
  }
  std::optional<json::object> item = build_reasoning_item(b.item_id, b.block);
  // The summary done pair is written only when a summary part was opened for this block.
  if (b.summary_part_open) {
    out.push_back(done_frame("response.reasoning_summary_text.done", b, "summary_index", "text",
                             json::string(b.content)));
    out.push_back(done_frame("response.reasoning_summary_part.done", b, "summary_index", "part",
                             summary_text_part(b.content)));
  }
  // With no buildable item, output_item.done is written here with the uncarried item, and nullopt
  // tells close_content_block to write nothing more.
  if (!item) {
    out.push_back(emit_output_item_done(b.output_index, uncarried_reasoning_item(b)));
    return std::nullopt;
  }
  return OutputItem{b.output_index, std::move(*item), false, {}};
}

// Picks streamed content, else initial_input when the content is blank, else "{}". Text that does
// not parse is returned as it came, untrimmed. For Read, the args pass through fix_read_tool_args
// and compact JSON without trimming. For every other tool the trimmed text is parsed and
// canonicalised.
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

std::optional<OutputItem> close_tool(const StreamState& state, const BlockState& b,
                                     SseFrames& out) {
  std::string arguments = tool_arguments(b);
  json::object item =
      build_tool_call_item(b.item_id, "completed", b.call_id, b.name, arguments, state.tools);
  const ToolMapping* mapping = tool_kind(state.tools, b.name);
  // Custom tools report the item's "input" string, or an empty one when the item has none. All
  // other tools report the arguments string. Either way the frame is complete when written, not
  // referenced.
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
  return OutputItem{b.output_index, std::move(item), false, {}};
}

// A final event: the response object with the finished items written in its "output" from
// where they are kept.
void write_final_frame(const StreamState& state, std::string_view type, json::object response,
                       SseFrames& out) {
  json::object p;
  p.reserve(2);
  p.emplace("type", type);
  p.emplace("response", std::move(response));
  // The response is built with an empty output array, so the finished items can be spliced in
  // rather than copied into the response object.
  SseFrame frame = write_sse_event(type, json::value(std::move(p)));
  // The first "output" member is the response's own: any quote inside a string is escaped.
  constexpr std::string_view kOutput = "\"output\":[]";
  // at is the offset of ']' in "output":[]. Bytes up to and including '[' go first, then the items
  // separated by commas in output_index order, then ']' and the rest.
  std::size_t at = frame.find(kOutput) + kOutput.size() - 1;
  out.bytes().append(frame, 0, at);
  bool first = true;
  for (const OutputItem* item : sorted_outputs(state.outputs)) {
    if (!first) out.bytes().push_back(',');
    first = false;
    write_output_item(*item, out);
  }
  out.bytes().append(frame, at, std::string::npos);
  out.end_frame();
}

void write_item_done(const OutputItem& item, SseFrames& out) {
  // The frame with an empty item, cut where the item goes: ...,"item":{}  +  }\n\n
  SseFrame frame = emit_output_item_done(item.output_index, json::object());
  out.bytes().append(frame, 0, frame.size() - 5);
  write_output_item(item, out);
  out.bytes().append(frame, frame.size() - 3, std::string::npos);
  out.end_frame();
}

struct CompactionOutcome {
  bool success = true;
  std::string reason;  // incomplete reason when not a success
};

// Matching is on the trimmed, ASCII-lowercased reason. An absent or blank reason, or stop,
// end_turn or stop_sequence, is a success. Any unknown reason is returned trimmed with its case
// kept, so " Pause_Turn " gives "Pause_Turn".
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

std::string compaction_summary(const std::deque<OutputItem>& outputs) {
  std::string summary;
  for (const OutputItem* item : sorted_outputs(outputs)) {
    if (!json_type_is(item->item, "message")) continue;
    const json::value* content = item->item.if_contains("content");
    if (content == nullptr || !content->is_array()) continue;
    for (const json::value& part : content->get_array()) {
      if (!json_type_is(part, "output_text")) continue;
      // A message made here keeps its one text in the block.
      std::string kept = item->has_text ? item->text.str() : std::string();
      std::string_view whole =
          item->has_text ? std::string_view(kept) : string_member(part, "text").value_or("");
      std::string_view text = trim_unicode(whole);
      if (text.empty()) continue;
      // Non-empty trimmed texts are joined with a blank line between them, in output order.
      if (!summary.empty()) summary.append("\n\n");
      summary.append(text);
    }
  }
  return summary;
}

void finish_compaction(StreamState& state, SseFrames& out) {
  CompactionOutcome outcome = compaction_outcome(state.stop_reason);
  // An unsuccessful stop ends with response.incomplete and its reason, and no compaction item is
  // made.
  if (!outcome.success) {
    json::object response = build_response_object(state, "incomplete", json::array());
    response.emplace("incomplete_details", json::object{{"reason", outcome.reason}});
    write_final_frame(state, "response.incomplete", std::move(response), out);
    state.finished = true;
    return;
  }
  std::string summary = compaction_summary(state.outputs);
  // emit_response_failed marks the state finished itself.
  if (summary.empty()) {
    emit_response_failed(state, "Upstream returned no summary text for the compaction turn",
                         "compaction_summary_empty", out);
    return;
  }
  // The compaction item takes the next output index. Its done frame is written whole before the
  // item joins outputs, so the final frame's output lists it as well.
  std::uint32_t index = state.next_output_index++;
  json::object item = build_compaction_item(summary, state.random);
  out.push_back(emit_output_item_done(index, item));
  state.outputs.push_back(OutputItem{index, std::move(item), false, {}});
  write_final_frame(state, "response.completed",
                    build_response_object(state, "completed", json::array()), out);
  state.finished = true;
}

}  // namespace

// annotations holds no string, so "text" stays the last empty string of a part built with empty
// text.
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
  // Unknown or already closed indexes do nothing. closed is set before any frame is written, so a
  // second call for the same block is a no-op.
  if (it == state.blocks.end() || it->second.closed) return;
  BlockState& b = it->second;
  b.closed = true;
  std::optional<OutputItem> item;
  switch (b.kind) {
    case BlockKind::Text:
      close_text(state, b, out);
      write_item_done(state.outputs.back(), out);
      return;
    case BlockKind::Reasoning:
      item = close_reasoning(b, out);
      break;
    case BlockKind::ToolCall:
      item = close_tool(state, b, out);
      break;
  }
  if (!item) return;
  state.outputs.push_back(std::move(*item));
  write_item_done(state.outputs.back(), out);
}

void finish_stream(StreamState& state, SseFrames& out) {
  // Once a final event went out, nothing more is written.
  if (state.finished) return;
  emit_response_started(state, out);
  // Open indexes are gathered first, then closed in the order the block map iterates.
  std::vector<std::uint64_t> open;
  for (const auto& [index, block] : state.blocks) {
    if (!block.closed) open.push_back(index);
  }
  for (std::uint64_t index : open) close_content_block(state, index, out);
  if (state.tools.compaction) {
    finish_compaction(state, out);
    return;
  }
  // Outside compaction, only the exact reasons listed in stop_reason_status make the reply
  // incomplete; every other reason completes it.
  StopStatus status = stop_reason_status(state.stop_reason);
  json::object response = build_response_object(state, status.status, json::array());
  if (status.reason)
    response.emplace("incomplete_details", json::object{{"reason", *status.reason}});
  write_final_frame(state, "response.completed", std::move(response), out);
  state.finished = true;
}

void emit_response_failed(StreamState& state, std::string_view message,
                          std::optional<std::string_view> type, SseFrames& out) {
  // At most one final event per reply: a finished state writes no failure.
  if (state.finished) return;
  json::object error;
  error.emplace("message", message);
  // An absent or empty type leaves "type" out of the error.
  if (type && !type->empty()) error.emplace("type", *type);
  json::object response = build_response_object(state, "failed", json::array());
  response.emplace("error", std::move(error));
  write_final_frame(state, "response.failed", std::move(response), out);
  // Only once the frame is whole: one cut short by a fault is dropped, and the failure told
  // again.
  state.finished = true;
}

// Unlike compaction_outcome, matching here is exact and case-sensitive. No reason, or any other
// reason, gives completed.
StopStatus stop_reason_status(const std::optional<std::string>& stop_reason) {
  if (stop_reason) {
    if (*stop_reason == "max_tokens" || *stop_reason == "model_context_window_exceeded") {
      return {"incomplete", "max_output_tokens"};
    }
    if (*stop_reason == "refusal") return {"incomplete", "content_filter"};
  }
  return {"completed", std::nullopt};
}

std::vector<const OutputItem*> sorted_outputs(const std::deque<OutputItem>& outputs) {
  std::vector<const OutputItem*> order;
  order.reserve(outputs.size());
  for (const auto& o : outputs) order.push_back(&o);
  // The stable sort keeps items with equal output_index in the order they were added.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->output_index < b->output_index; });
  return order;
}

void write_output_item(const OutputItem& item, SseFrames& out) {
  // Items without a separate text go through append_json, which may reference the item instead of
  // serialising it now.
  if (!item.has_text) {
    out.append_json(item.item);
    return;
  }
  std::string written;
  append_compact_json(written, item.item);
  write_with_text(cut_at_last_empty_string(std::move(written)), item.text, out);
}

bool stream_has_output(const StreamState& state) {
  if (!state.outputs.empty()) return true;
  for (const auto& [index, b] : state.blocks) {
    // Any finished item, or any block with nonblank text, content, call_id or name, counts. finish
    // uses this to tell a cut-off answer from one that never began.
    if (b.text_nonblank || !is_blank_text(b.content) || !is_blank_text(b.call_id) ||
        !is_blank_text(b.name))
      return true;
  }
  return false;
}

json::object build_compaction_item(std::string_view summary, const RandomBytes& random) {
  std::array<unsigned char, 16> bytes{};
  random(bytes.data(), bytes.size());
  // These two lines set the version nibble to 4 and the variant bits to 10, the version-4 UUID
  // layout. The id is then "cmp_" followed by 32 lowercase hex digits.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  json::object item;
  item.emplace("type", "compaction");
  item.emplace("id", "cmp_" + hex_lower(bytes.data(), bytes.size()));
  // The summary is base64url-encoded behind the marker prefix; it is encoded, not encrypted here.
  item.emplace("encrypted_content",
               std::string(kCompactionMarkerPrefix) + base64url_encode(summary));
  return item;
}

}  // namespace qiro::bridge
