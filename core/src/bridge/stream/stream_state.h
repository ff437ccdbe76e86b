#pragma once
// Conversion of one Anthropic Messages event stream into Responses events: the converter state,
// the handlers of the upstream events, the ids, output indexes and usage, and the end of a
// reply (completed, incomplete, failed, and the compaction turn).
//
// Handlers append the frames they produce to an SseFrames list, in order.

#include "base/json.h"
#include "bridge/convert/tool_context.h"
#include "bridge/stream/sse.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qiro::bridge {

// Fills n bytes with random data. The stream takes one so tests can fix the ids it makes.
using RandomBytes = std::function<void(unsigned char* out, std::size_t n)>;
// The system's entropy source.
RandomBytes system_random_bytes();

enum class BlockKind { Text, ToolCall, Reasoning };

// The three delta frames, each written from a prefix made once per block.
enum class DeltaFrame { text, reasoning, arguments };

// One upstream content block. Entries stay in the state after the block is closed.
struct BlockState {
  BlockKind kind = BlockKind::Text;
  std::string item_id;
  std::string call_id;         // tool call only
  std::string name;            // tool call only: the upstream name
  std::string content;         // thinking text or raw argument JSON text, appended once
  TextRope text;               // text block: its text, appended once and never copied
  bool text_nonblank = false;  // text block: something other than white space arrived
  std::string initial_input;   // tool call: compact JSON of a non-empty start "input"
  json::value block;           // copy of the upstream content_block
  std::uint32_t output_index = 0;
  bool summary_part_open = false;
  bool closed = false;
  // Delta frames up to the opening quote of "delta", by DeltaFrame; made on first use.
  std::array<std::string, 3> delta_prefix;
};

// A finished output item. A message's text is not copied into `item` (its "text" is left
// empty there): the block's text moves here and is written from here wherever the item is
// sent.
struct OutputItem {
  std::uint32_t output_index = 0;
  json::object item;
  bool has_text = false;
  TextRope text;
};

struct StreamState {
  explicit StreamState(ToolContext ctx, RandomBytes random_source = system_random_bytes());

  std::string response_id = "resp_quillmux";
  std::string model;
  // Finished output items in the order they finished. A deque: frames waiting to be sent
  // refer to its items, which therefore must not move.
  std::deque<OutputItem> outputs;
  json::object usage;  // upstream usage members merged so far
  ToolContext tools;
  std::optional<std::string> stop_reason;
  std::map<std::uint64_t, BlockState> blocks;  // by upstream content-block index
  std::uint32_t next_output_index = 0;
  bool started = false;   // response.created and response.in_progress were sent
  bool finished = false;  // a final event was sent
  RandomBytes random;
};

// Parses one upstream event (its text without the closing blank line) and handles it. Returns
// true when the event ends the reading (an upstream error event).
// {"type": "output_text", "text": text, "annotations": []}
json::object output_text_part(std::string_view text);

bool handle_anthropic_event(StreamState& state, std::string_view event_text, SseFrames& out);
// Handles one parsed upstream event by name; same result as above.
bool dispatch_anthropic_event(StreamState& state, std::string_view name, const json::value& event,
                              SseFrames& out);

void on_message_start(StreamState& state, const json::value& event, SseFrames& out);
void on_content_block_start(StreamState& state, const json::value& event, SseFrames& out);
void on_content_block_delta(StreamState& state, const json::value& event, SseFrames& out);
void on_content_block_stop(StreamState& state, const json::value& event, SseFrames& out);
// A delta of one block, read by either event reader: appends its piece and writes its frame.
// `piece` is the delta's string member for its type, nothing when absent or not a string;
// `plain` says it holds nothing a JSON string escapes.
void apply_block_delta(StreamState& state, std::uint64_t index, std::string_view delta_type,
                       std::optional<std::string_view> piece, SseFrames& out, bool plain = false);
// Writes one delta frame of the block with the piece escaped into it (as it is when plain).
void write_delta_frame(BlockState& b, DeltaFrame kind, std::string_view piece, SseFrames& out,
                       bool plain = false);
void on_message_delta(StreamState& state, const json::value& event);

// response.created and response.in_progress, once per reply.
void emit_response_started(StreamState& state, SseFrames& out);
SseFrame emit_output_item_added(std::uint32_t output_index, json::object item);
SseFrame emit_output_item_done(std::uint32_t output_index, json::object item);

// {"id", "object": "response", "created_at": 0, "status", "model", "output", "usage"}.
json::object build_response_object(const StreamState& state, std::string_view status,
                                   json::array outputs);

void merge_usage(StreamState& state, const json::value& usage);
// Responses usage from Anthropic usage; the zero usage when there is none.
json::object map_usage(const json::object* usage);

struct UpstreamErrorEvent {
  std::string message;
  std::optional<std::string> type;
};
UpstreamErrorEvent anthropic_error_event(const json::value& event);

// "msg_" + the response id without its leading "resp_".
std::string message_item_id(std::string_view response_id);
// "ctc_" + call id for a custom tool, else "fc_" + call id.
std::string tool_call_item_id(std::string_view call_id, std::string_view name,
                              const ToolContext& ctx);

// --- End of a reply ---

// Emits the done events of one block and records its finished item.
void close_content_block(StreamState& state, std::uint64_t index, SseFrames& out);
// Closes open blocks and sends the final event (response.completed, or on a compaction turn
// response.incomplete / response.failed). Silent once the reply has finished.
void finish_stream(StreamState& state, SseFrames& out);
// response.failed with the finished items so far; at most once per reply.
void emit_response_failed(StreamState& state, std::string_view message,
                          std::optional<std::string_view> type, SseFrames& out);

struct StopStatus {
  std::string_view status;                 // "completed" or "incomplete"
  std::optional<std::string_view> reason;  // incomplete reason
};
StopStatus stop_reason_status(const std::optional<std::string>& stop_reason);

// The finished items in output-index order (stable for equal indexes).
std::vector<const OutputItem*> sorted_outputs(const std::deque<OutputItem>& outputs);
// Writes one finished item as JSON, its message text escaped from the block.
void write_output_item(const OutputItem& item, SseFrames& out);
// True when something of the answer arrived: a finished item, or a block with content, call id
// or name.
bool stream_has_output(const StreamState& state);

// {"type": "compaction", "id": "cmp_" + 32 hex digits of a random v4 UUID, "encrypted_content"}.
json::object build_compaction_item(std::string_view summary, const RandomBytes& random);

}  // namespace qiro::bridge
