/*
 * Translates the text of each upstream server-sent event into the frames of a response stream:
 * response.created and response.in_progress, output_item.added, content_part.added, per-block
 * delta frames, and response.failed for error events. handle_anthropic_event splits an event into
 * its name and data. It first tries scan_block_delta, which applies a block delta without building
 * a JSON value. Any other event is parsed into a thread-local arena and routed by name through
 * dispatch_anthropic_event to the on_* handlers. Every handler reads and updates one StreamState:
 * the response id, model, merged usage, stop reason, open blocks keyed by upstream index, and the
 * next output index. A block's deltas are dropped until a content_block_start has registered that
 * index. Once state.finished is set, every later event is ignored.
 */
#include "bridge/stream/stream_state.h"

#include "base/text.h"
#include "bridge/convert/json_ops.h"
#include "bridge/convert/output_items.h"
#include "bridge/stream/delta_scan.h"
#include "bridge/stream/object_view.h"

#include <openssl/rand.h>

#include <limits>
#include <random>

namespace qiro::bridge {
namespace {

// Empty when the event has no "index" member or get_u64 yields no value; callers then drop the
// event.
std::optional<std::uint64_t> block_index(const json::value& event) {
  const json::value* index = member(event, "index");
  return index == nullptr ? std::nullopt : get_u64(*index);
}

// {"type", "item_id", "output_index", <index_key>: 0, <last_key>: last}.
SseFrame item_frame(std::string_view type, std::string_view item_id, std::uint32_t output_index,
                    std::string_view index_key, std::string_view last_key, json::value last) {
  json::object p;
  p.reserve(5);
  p.emplace("type", type);
  p.emplace("item_id", item_id);
  p.emplace("output_index", output_index);
  // An empty index_key leaves the index member out, as the function_call_arguments frame has none;
  // otherwise the index is always 0 because each item opens only one part.
  if (!index_key.empty()) p.emplace(index_key, 0);
  p.emplace(last_key, std::move(last));
  return write_sse_event(type, json::value(std::move(p)));
}

// A missing member or one get_u64 cannot read counts as 0.
std::uint64_t usage_count(const json::object& usage, std::string_view key) {
  const json::value* v = usage.if_contains(key);
  if (v == nullptr) return 0;
  return get_u64(*v).value_or(0);
}

// Clamps at the maximum instead of wrapping: with a = max-1 and b = 5, a exceeds max-5, so the
// result is max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Name and data of one event text, as views into it (or into `joined` when the event has
// several data lines); no data lines gives no data.
struct EventFields {
  std::string_view name;
  std::string_view data;
  bool has_data = false;
};

// Later "event:" lines overwrite earlier ones, one space after each colon is dropped, and lines
// that are neither kind (ids, comments) are ignored. For "data: a\ndata: b", data becomes "a\nb"
// held in `joined`.
EventFields event_fields(std::string_view event_text, std::string& joined) {
  EventFields fields;
  std::string_view first_data;
  std::size_t data_lines = 0;
  std::string_view rest = event_text;
  while (auto line = lines_next(rest)) {
    std::string_view l = *line;
    // Lines this short cannot hold either prefix.
    if (l.size() < 4) continue;
    if (l.starts_with("event:")) {
      std::string_view value = l.substr(6);
      if (value.starts_with(' ')) value.remove_prefix(1);
      fields.name = trim_unicode(value);
    } else if (l.starts_with("data:")) {
      std::string_view value = l.substr(5);
      if (value.starts_with(' ')) value.remove_prefix(1);
      if (data_lines == 0) {
        first_data = value;
      } else {
        // Only a second data line copies anything, so a single-line event costs no copy; assign
        // also clears what a previous event left in the reused buffer.
        if (data_lines == 1) joined.assign(first_data);
        joined.push_back('\n');
        joined.append(value);
      }
      ++data_lines;
    }
  }
  fields.has_data = data_lines > 0;
  fields.data = data_lines > 1 ? std::string_view(joined) : first_data;
  return fields;
}

// False when the event starts with a visible ASCII byte: it is not blank, and the rest need not
// be decoded to know it.
bool event_starts_blank(std::string_view text) {
  // True does not prove blankness: a control, space or non-ASCII byte may begin whitespace, so the
  // caller still runs the full is_blank_text check.
  if (text.empty()) return true;
  auto c = static_cast<unsigned char>(text.front());
  return c <= ' ' || c >= 0x7F;
}

// Room for one ordinary event's parsed value; a larger one spills over to the heap.
constexpr std::size_t kEventArenaBytes = 4096;

// Memory the event reader keeps between events, so that reading one allocates nothing anew.
// One per thread: an event is read and handled in one call, and the streams of a thread take
// turns.
struct EventScratch {
  std::string data;   // an event's data lines joined, when it has several
  std::string piece;  // a delta's text with its escapes undone
  // The parser and arena are made together on the first parse_and_dispatch call in the thread and
  // reused for every later event.
  std::unique_ptr<json::parser> parser;
  std::unique_ptr<unsigned char[]> arena;
};

// Each thread gets its own instance on first use, so the buffers are never shared between threads.
EventScratch& event_scratch() {
  thread_local EventScratch scratch;
  return scratch;
}

// A rare huge event does not leave its size behind in the thread's scratch.
struct ScratchTrim {
  EventScratch& s;
  ~ScratchTrim() {
    constexpr std::size_t kKept = 64 * 1024;
    // Swapping with an empty string frees the buffer; one at or under 64 KiB keeps its capacity
    // for the next event.
    if (s.data.capacity() > kKept) std::string().swap(s.data);
    if (s.piece.capacity() > kKept) std::string().swap(s.piece);
  }
};

// Parses the event data with the stream's parser into its reused arena and handles it.
bool parse_and_dispatch(StreamState& state, std::string_view line_name, std::string_view data,
                        SseFrames& out) {
  EventScratch& s = event_scratch();
  if (!s.parser) {
    json::parse_options po;
    // The depth limit makes deeply nested data fail to parse instead of recursing further.
    po.max_depth = kMaxJsonWalkDepth;
    s.parser = std::make_unique<json::parser>(json::storage_ptr(), po);
    s.arena = std::make_unique<unsigned char[]>(kEventArenaBytes);
  }
  // A fresh resource over the same 4096 bytes each call discards the previous event's allocations;
  // bigger values spill to the heap, which is freed when the resource goes out of scope.
  json::monotonic_resource arena(s.arena.get(), kEventArenaBytes);
  // The parsed value lives in this call's arena, so the event must be fully handled before
  // returning, as dispatch does.
  s.parser->reset(json::storage_ptr(&arena));
  boost::system::error_code ec;
  s.parser->write(data.data(), data.size(), ec);
  if (ec) {
    // Malformed data leaves the parser reset for the next event and produces no frames.
    s.parser->reset();
    return false;
  }
  json::value event = s.parser->release();
  s.parser->reset();
  std::string_view name = line_name;
  // A "type" member in the data wins over the "event:" line name.
  if (auto type = string_member(event, "type")) name = *type;
  if (name.empty()) return false;
  return dispatch_anthropic_event(state, name, event, out);
}

// The member of a delta that carries its piece, by delta type ("" for an unknown type).
std::string_view delta_piece_key(std::string_view delta_type) {
  // Returns the member name for the four known delta types; its result is compared with the member
  // found by the fast scanner and used to look the piece up on the parsed path.
  if (delta_type == "text_delta") return "text";
  if (delta_type == "thinking_delta") return "thinking";
  if (delta_type == "signature_delta") return "signature";
  if (delta_type == "input_json_delta") return "partial_json";
  return "";
}

// `plain`: the piece is known to hold nothing a JSON string escapes (false when unknown).
void append_block_content(BlockState& b, std::string_view piece, bool plain) {
  // Reasoning and tool blocks collect raw pieces in `content`; text blocks go to `text` with the
  // plain hint.
  if (b.kind != BlockKind::Text) {
    b.content.append(piece);
    return;
  }
  b.text.append(piece, plain);
  // text_nonblank is only ever set, so one non-blank piece marks the block for good.
  if (!b.text_nonblank && !is_blank_text(piece)) b.text_nonblank = true;
}

// Built once per block and kind, then cached in delta_prefix, because every delta frame of a block
// differs from the others only in its piece.
std::string make_delta_prefix(const BlockState& b, DeltaFrame kind) {
  SseFrame frame;
  switch (kind) {
    case DeltaFrame::text:
      frame = item_frame("response.output_text.delta", b.item_id, b.output_index, "content_index",
                         "delta", json::string());
      break;
    case DeltaFrame::reasoning:
      frame = item_frame("response.reasoning_summary_text.delta", b.item_id, b.output_index,
                         "summary_index", "delta", json::string());
      break;
    case DeltaFrame::arguments:
      frame = item_frame("response.function_call_arguments.delta", b.item_id, b.output_index, {},
                         "delta", json::string());
      break;
  }
  // Cut the frame at the empty delta's opening quote: ...,"delta":"  +  "}\n\n
  frame.resize(frame.size() - 4);
  return frame;
}

void start_text_block(StreamState& state, std::uint64_t index, const json::object& block,
                      SseFrames& out) {
  BlockState b;
  b.kind = BlockKind::Text;
  // Post-increment numbers items in start order: the first started block gets 0, the next 1.
  b.output_index = state.next_output_index++;
  // With response_id "resp_abc" and output index 2 this gives "msg_abc_2".
  b.item_id = message_item_id(state.response_id) + "_" + std::to_string(b.output_index);
  json::object item;
  item.reserve(5);
  item.emplace("id", b.item_id);
  item.emplace("type", "message");
  item.emplace("status", "in_progress");
  item.emplace("role", "assistant");
  item.emplace("content", json::array());
  out.push_back(emit_output_item_added(b.output_index, std::move(item)));
  out.push_back(item_frame("response.content_part.added", b.item_id, b.output_index,
                           "content_index", "part", output_text_part("")));
  if (auto text = object_string(block, "text")) {
    // Text already present in the start block is kept, with the plain flag set when
    // json_plain_prefix spans all of it.
    append_block_content(b, *text, json_plain_prefix(*text) == text->size());
  }
  b.block = block;
  // A repeated start for the same index replaces the earlier block state.
  state.blocks.insert_or_assign(index, std::move(b));
}

void start_reasoning_block(StreamState& state, std::uint64_t index, const json::object& block,
                           bool thinking, SseFrames& out) {
  BlockState b;
  b.kind = BlockKind::Reasoning;
  b.output_index = state.next_output_index++;
  // The response id keeps its prefix here: "resp_abc" at output index 1 gives "rs_resp_abc_1".
  b.item_id = "rs_" + state.response_id + "_" + std::to_string(b.output_index);
  json::object item;
  item.reserve(4);
  item.emplace("id", b.item_id);
  item.emplace("type", "reasoning");
  item.emplace("status", "in_progress");
  item.emplace("summary", json::array());
  out.push_back(emit_output_item_added(b.output_index, std::move(item)));
  // Only "thinking" blocks open a summary part; "redacted_thinking" blocks get the item alone.
  if (thinking) {
    json::object part;
    part.emplace("type", "summary_text");
    part.emplace("text", "");
    out.push_back(item_frame("response.reasoning_summary_part.added", b.item_id, b.output_index,
                             "summary_index", "part", std::move(part)));
    b.summary_part_open = true;
  }
  if (auto text = object_string(block, "thinking")) b.content = std::string(*text);
  b.block = block;
  state.blocks.insert_or_assign(index, std::move(b));
}

void start_tool_block(StreamState& state, std::uint64_t index, const json::object& block,
                      SseFrames& out) {
  BlockState b;
  b.kind = BlockKind::ToolCall;
  b.output_index = state.next_output_index++;
  b.call_id = std::string(object_string(block, "id").value_or(""));
  b.name = std::string(object_string(block, "name").value_or(""));
  if (const json::value* input = block.if_contains("input");
      input != nullptr && input->is_object() && !input->get_object().empty()) {
    // Only a non-empty object input is kept, compacted; an absent or empty input leaves
    // initial_input empty.
    b.initial_input = compact_json(*input);
  }
  b.item_id = tool_call_item_id(b.call_id, b.name, state.tools);
  // The item starts with empty arguments; argument text arrives through input_json_delta.
  json::object item =
      build_tool_call_item(b.item_id, "in_progress", b.call_id, b.name, "", state.tools);
  out.push_back(emit_output_item_added(b.output_index, std::move(item)));
  b.block = block;
  state.blocks.insert_or_assign(index, std::move(b));
}

bool is_custom_tool(const ToolContext& ctx, std::string_view name) {
  const ToolMapping* mapping = tool_kind(ctx, name);
  return mapping != nullptr && mapping->kind == ToolKind::Custom;
}

}  // namespace

RandomBytes system_random_bytes() {
  // The returned callable fills n bytes at out; RAND_bytes reports success with 1, and any other
  // result falls through to the fallback below.
  return [](unsigned char* out, std::size_t n) {
    if (RAND_bytes(out, static_cast<int>(n)) == 1) return;
    // The id only has to be unique among the user's compaction items; the OS generator is
    // good enough when OpenSSL cannot seed itself.
    std::random_device rd;
    // Each random_device call supplies one byte, its low eight bits.
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(rd());
  };
}

StreamState::StreamState(ToolContext ctx, RandomBytes random_source)
    : tools(std::move(ctx)), random(std::move(random_source)) {
  // A caller may pass an empty source; the system generator is used then.
  if (!random) random = system_random_bytes();
}

// Returns true only when an upstream error event was turned into response.failed; blank,
// data-less, malformed and fast-path events return false.
bool handle_anthropic_event(StreamState& state, std::string_view event_text, SseFrames& out) {
  // The first-byte test lets most events skip a full scan for Unicode whitespace.
  if (event_starts_blank(event_text) && is_blank_text(event_text)) return false;
  EventScratch& scratch = event_scratch();
  // Runs when the function returns, after the event is fully handled, so the buffers it may shrink
  // are no longer in use.
  ScratchTrim trim{scratch};
  EventFields fields = event_fields(event_text, scratch.data);
  if (!fields.has_data) return false;
  // When the data is recognised as a block delta, its piece is unescaped into scratch.piece and
  // applied without building a JSON value.
  if (auto delta = scan_block_delta(fields.data, scratch.piece)) {
    // Nothing follows the final event of a reply.
    if (!state.finished) {
      // A delta whose one string member is not its type's reads as one without a piece.
      std::optional<std::string_view> piece;
      if (delta->piece_key == delta_piece_key(delta->delta_type)) piece = delta->piece;
      apply_block_delta(state, delta->index, delta->delta_type, piece, out, delta->piece_plain);
    }
    return false;
  }
  return parse_and_dispatch(state, fields.name, fields.data, out);
}

// Unknown event names produce nothing; message_delta only updates state.
bool dispatch_anthropic_event(StreamState& state, std::string_view name, const json::value& event,
                              SseFrames& out) {
  // Nothing follows the final event of a reply.
  if (state.finished) return false;
  if (name == "message_start") {
    on_message_start(state, event, out);
  } else if (name == "content_block_start") {
    on_content_block_start(state, event, out);
  } else if (name == "content_block_delta") {
    on_content_block_delta(state, event, out);
  } else if (name == "content_block_stop") {
    on_content_block_stop(state, event, out);
  } else if (name == "message_delta") {
    on_message_delta(state, event);
  } else if (name == "message_stop") {
    finish_stream(state, out);
  } else if (name == "error") {
    // With {"error":{"type":"overloaded_error","message":"Overloaded"}}, message is "Overloaded"
    // and type "overloaded_error".
    UpstreamErrorEvent err = anthropic_error_event(event);
    std::optional<std::string_view> type;
    if (err.type) type = *err.type;
    emit_response_failed(state, err.message, type, out);
    return true;
  }
  return false;
}

void on_message_start(StreamState& state, const json::value& event, SseFrames& out) {
  const json::value* message = member(event, "message");
  if (message != nullptr && message->is_object()) {
    if (auto id = string_member(*message, "id")) {
      // "resp_x" is kept as is and "msg_1" becomes "resp_msg_1", so every response id carries the
      // prefix.
      state.response_id = (id->size() >= 5 && id->starts_with("resp_"))
                              ? std::string(*id)
                              : "resp_" + std::string(*id);
    }
    if (auto model = string_member(*message, "model"); model && !model->empty()) {
      state.model = std::string(*model);
    }
    if (const json::value* usage = member(*message, "usage")) merge_usage(state, *usage);
  }
  // Runs even when "message" is missing or not an object, so the stream still opens.
  emit_response_started(state, out);
}

void on_content_block_start(StreamState& state, const json::value& event, SseFrames& out) {
  // Called first so the created and in-progress frames precede any item, even when no
  // message_start came.
  emit_response_started(state, out);
  std::optional<std::uint64_t> index = block_index(event);
  if (!index) return;
  const json::value* block = member(event, "content_block");
  if (block == nullptr || !block->is_object()) return;
  std::optional<std::string_view> type = string_member(*block, "type");
  if (!type) return;
  const json::object& obj = block->get_object();
  if (*type == "text") {
    start_text_block(state, *index, obj, out);
  } else if (*type == "thinking" || *type == "redacted_thinking") {
    start_reasoning_block(state, *index, obj, *type == "thinking", out);
  } else if (*type == "tool_use") {
    // Other block types are ignored and take no output index.
    start_tool_block(state, *index, obj, out);
  }
}

void on_content_block_delta(StreamState& state, const json::value& event, SseFrames& out) {
  std::optional<std::uint64_t> index = block_index(event);
  if (!index) return;
  const json::value* delta = member(event, "delta");
  if (delta == nullptr) return;
  std::optional<std::string_view> type = string_member(*delta, "type");
  if (!type) return;
  std::string_view key = delta_piece_key(*type);
  std::optional<std::string_view> piece;
  // The piece is absent for an unknown delta type or a missing or non-string member.
  if (!key.empty()) piece = string_member(*delta, key);
  apply_block_delta(state, *index, *type, piece, out);
}

void apply_block_delta(StreamState& state, std::uint64_t index, std::string_view delta_type,
                       std::optional<std::string_view> piece, SseFrames& out, bool plain) {
  auto it = state.blocks.find(index);
  // A delta for an index with no started block is dropped.
  if (it == state.blocks.end()) return;
  BlockState& b = it->second;
  if (delta_type == "text_delta") {
    std::string_view text = piece.value_or("");
    // Scanned once: the kept text and the frame both use the answer.
    plain = plain || json_plain_prefix(text) == text.size();
    append_block_content(b, text, plain);
    write_delta_frame(b, DeltaFrame::text, text, out, plain);
  } else if (delta_type == "thinking_delta") {
    // The stored block's "thinking" is brought up to date when the block closes.
    append_block_content(b, piece.value_or(""), plain);
    write_delta_frame(b, DeltaFrame::reasoning, piece.value_or(""), out, plain);
  } else if (delta_type == "signature_delta") {
    if (piece && b.block.is_object()) {
      // A signature only updates the stored block and emits no frame.
      set_member(b.block.get_object(), "signature", json::string(*piece));
    }
  } else if (delta_type == "input_json_delta") {
    append_block_content(b, piece.value_or(""), plain);
    // Arguments of Read and custom tools are still collected but never streamed as delta frames.
    if (b.name != "Read" && !is_custom_tool(state.tools, b.name)) {
      write_delta_frame(b, DeltaFrame::arguments, piece.value_or(""), out, plain);
    }
  }
}

void write_delta_frame(BlockState& b, DeltaFrame kind, std::string_view piece, SseFrames& out,
                       bool plain) {
  // The DeltaFrame value indexes one cached prefix per frame kind.
  std::string& prefix = b.delta_prefix[static_cast<std::size_t>(kind)];
  if (prefix.empty()) prefix = make_delta_prefix(b, kind);
  constexpr std::string_view kSuffix = "\"}\n\n";
  std::string& bytes = out.bytes();
  if (plain) {
    // A plain piece is copied verbatim; otherwise append_json_escaped writes it, so a"b becomes
    // a\"b inside the string.
    bytes.append(prefix).append(piece);
  } else {
    bytes.append(prefix);
    append_json_escaped(bytes, piece);
  }
  // The suffix closes the string, the object and the event, matching the four bytes trimmed from
  // the prefix.
  bytes.append(kSuffix);
  out.end_frame();
}

void on_content_block_stop(StreamState& state, const json::value& event, SseFrames& out) {
  if (std::optional<std::uint64_t> index = block_index(event)) {
    close_content_block(state, *index, out);
  }
}

void on_message_delta(StreamState& state, const json::value& event) {
  if (const json::value* delta = member(event, "delta")) {
    // A later stop_reason overwrites an earlier one.
    if (auto reason = string_member(*delta, "stop_reason"))
      state.stop_reason = std::string(*reason);
  }
  if (const json::value* usage = member(event, "usage")) merge_usage(state, *usage);
}

void emit_response_started(StreamState& state, SseFrames& out) {
  // The started flag makes this a one-time step however many handlers call it.
  if (state.started) return;
  state.started = true;
  json::object response = build_response_object(state, "in_progress", json::array());
  for (std::string_view type : {"response.created", "response.in_progress"}) {
    json::object p;
    p.emplace("type", type);
    // Both frames copy the same in-progress response with an empty output list.
    p.emplace("response", response);
    out.push_back(write_sse_event(type, json::value(std::move(p))));
  }
}

SseFrame emit_output_item_added(std::uint32_t output_index, json::object item) {
  json::object p;
  p.reserve(3);
  p.emplace("type", "response.output_item.added");
  p.emplace("output_index", output_index);
  p.emplace("item", std::move(item));
  return write_sse_event("response.output_item.added", json::value(std::move(p)));
}

SseFrame emit_output_item_done(std::uint32_t output_index, json::object item) {
  json::object p;
  p.reserve(3);
  p.emplace("type", "response.output_item.done");
  p.emplace("output_index", output_index);
  p.emplace("item", std::move(item));
  return write_sse_event("response.output_item.done", json::value(std::move(p)));
}

json::object build_response_object(const StreamState& state, std::string_view status,
                                   json::array outputs) {
  json::object r;
  r.reserve(9);
  r.emplace("id", state.response_id);
  r.emplace("object", "response");
  // created_at is always 0 here.
  r.emplace("created_at", 0);
  r.emplace("status", status);
  r.emplace("model", state.model);
  r.emplace("output", std::move(outputs));
  // Before any usage has been merged, map_usage is given null and reports all counts as 0.
  r.emplace("usage", map_usage(state.usage.empty() ? nullptr : &state.usage));
  return r;
}

void merge_usage(StreamState& state, const json::value& usage) {
  if (!usage.is_object()) return;
  for (const auto& m : usage.get_object()) {
    // Skipping nulls keeps an earlier count when a later usage object sends null for it; other
    // values overwrite per key.
    if (m.value().is_null()) continue;
    state.usage[m.key()] = m.value();
  }
}

json::object map_usage(const json::object* usage) {
  json::object out;
  if (usage == nullptr) {
    out.emplace("input_tokens", 0);
    out.emplace("output_tokens", 0);
    out.emplace("total_tokens", 0);
    out.emplace("output_tokens_details", json::object{{"reasoning_tokens", 0}});
    return out;
  }
  std::uint64_t input = usage_count(*usage, "input_tokens");
  std::uint64_t output = usage_count(*usage, "output_tokens");
  std::uint64_t reasoning = 0;
  // Reasoning tokens come only from output_tokens_details.thinking_tokens, else 0.
  if (const json::value* details = usage->if_contains("output_tokens_details")) {
    if (const json::value* t = member(*details, "thinking_tokens"))
      reasoning = get_u64(*t).value_or(0);
  }
  std::uint64_t cache_read = usage_count(*usage, "cache_read_input_tokens");
  std::uint64_t cache_write = usage_count(*usage, "cache_creation_input_tokens");
  // With input 10, cache read 100 and cache write 5, input_tokens is 115; with output 20,
  // total_tokens is 135.
  std::uint64_t input_sum = saturating_add(saturating_add(input, cache_read), cache_write);
  out.emplace("input_tokens", input_sum);
  out.emplace("output_tokens", output);
  out.emplace("total_tokens", saturating_add(input_sum, output));
  out.emplace("output_tokens_details", json::object{{"reasoning_tokens", reasoning}});
  // The cache details appear only when either cache count is non-zero; with the numbers above,
  // cached_tokens is 100 and cache_write_tokens 5.
  if (cache_read != 0 || cache_write != 0) {
    json::object details;
    details.emplace("cached_tokens", cache_read);
    details.emplace("cache_write_tokens", cache_write);
    out.emplace("input_tokens_details", std::move(details));
  }
  if (cache_write != 0) out.emplace("cache_creation_input_tokens", cache_write);
  return out;
}

UpstreamErrorEvent anthropic_error_event(const json::value& event) {
  const json::value* e = &event;
  // A nested "error" member is preferred; without one the event itself is read.
  if (const json::value* inner = member(event, "error")) e = inner;
  UpstreamErrorEvent out;
  if (e->is_string()) {
    out.message = std::string(e->get_string());
  } else if (auto message = string_member(*e, "message")) {
    out.message = std::string(*message);
  } else {
    // Without a string or a "message" member, the whole compacted JSON becomes the message.
    out.message = compact_json(*e);
  }
  if (auto type = string_member(*e, "type")) out.type = std::string(*type);
  return out;
}

std::string message_item_id(std::string_view response_id) {
  std::string_view rest = response_id;
  // "resp_abc" gives "msg_abc"; an id without the prefix, such as "xyz", gives "msg_xyz".
  if (rest.size() >= 5 && rest.starts_with("resp_")) rest.remove_prefix(5);
  return "msg_" + std::string(rest);
}

std::string tool_call_item_id(std::string_view call_id, std::string_view name,
                              const ToolContext& ctx) {
  // Custom tools get "ctc_" before the call id and every other tool "fc_".
  return (is_custom_tool(ctx, name) ? "ctc_" : "fc_") + std::string(call_id);
}

}  // namespace qiro::bridge
