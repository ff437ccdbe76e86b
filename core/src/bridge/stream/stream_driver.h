#pragma once
// The stream driver: reads the upstream Messages event stream chunk by chunk, cuts it into
// events, converts them into Responses frames and decides how the reply ends. Every failure
// reaches the client in-band as one response.failed frame.
//
// Use: push() each upstream chunk as it arrives, fail_read() when reading the upstream fails,
// finish() when the upstream ended; write out the frames each call appends. Once done() is
// true the driver wants no more input (stop reading the upstream and release it) and, after
// finish(), has nothing more to say. To convert in bounded slices, feed() a chunk and call
// convert() with a budget until it answers false; push() is feed() and convert() unbounded.

#include "base/json.h"
#include "bridge/convert/tool_context.h"
#include "bridge/reply.h"
#include "bridge/stream/sse.h"
#include "bridge/stream/stream_state.h"

#include <memory>
#include <string_view>

namespace qiro::bridge {

class StreamDriver {
 public:
  explicit StreamDriver(ToolContext ctx, RandomBytes random = system_random_bytes());

  // One upstream chunk (an empty chunk is allowed).
  void push(std::string_view chunk, SseFrames& out);
  // Takes one upstream chunk in without handling its events (a chunk over the event size cap
  // still ends the reply at once).
  void feed(std::string_view chunk, SseFrames& out);
  // Handles the complete events taken in, stopping once `out` holds `budget` ready bytes.
  // True when it stopped for the budget: more complete events may be waiting.
  bool convert(SseFrames& out, std::size_t budget);
  // Reading the upstream failed; error_text is the HTTP client's description.
  void fail_read(std::string_view error_text, SseFrames& out);
  // The upstream ended: handles what is still pending and sends the final event.
  void finish(SseFrames& out);
  // Converting failed (the converter or the reading of the upstream threw): the reply ends
  // with response.failed, unless its final event went out already.
  void fail_conversion(SseFrames& out);

  // True when no further input is wanted.
  bool done() const { return stopped_ || ended_; }
  // True when the reply has ended: nothing more will be appended.
  bool ended() const { return ended_; }

  const StreamState& state() const { return state_; }

 private:
  void drop_consumed();
  bool take_chunk(std::string_view chunk, SseFrames& out);
  bool handle_events(SseFrames& out, std::size_t budget);
  void end_with_failure(std::string_view message, SseFrames& out);

  SseDecoder decoder_;
  StreamState state_;
  bool stopped_ = false;
  bool ended_ = false;
};

// Converts one whole Anthropic message (JSON) into the frames of a streamed reply.
SseFrames message_to_events(const json::value& message, ToolContext ctx,
                            RandomBytes random = system_random_bytes());

// Output bytes one piece of the pulled stream holds at most (one event's frame or a serialiser
// step may pass it a little): the work done before a write, and the memory a write holds.
inline constexpr std::size_t kConvertedSliceBytes = 64 * 1024;
// The first piece holds about this much; each next one twice as much, up to the above.
inline constexpr std::size_t kFirstConvertedSliceBytes = 8 * 1024;
// Upstream bytes taken in at a time from a larger upstream piece.
inline constexpr std::size_t kConvertedFeedBytes = 64 * 1024;

// The pulled frame stream the handler replies with. Each next() hands out, in order, the
// frames converted so far, once a slice is full or the converted upstream input runs out:
// the first frames of a large upstream chunk go out before the rest of it is converted. The
// upstream is read only when no converted frame is waiting. A failed upstream piece may carry
// the client's error description in its bytes. Destroying the stream releases the upstream.
// An exception from the conversion or the upstream (bad_alloc included) releases the upstream
// at once, ends the stream with response.failed, and is handed to `on_fault`.
std::unique_ptr<BodyStream> convert_anthropic_stream(std::unique_ptr<BodyStream> upstream,
                                                     ToolContext ctx,
                                                     RandomBytes random = system_random_bytes(),
                                                     FaultSink on_fault = {});

// Writes the frames of one whole Anthropic message into `state`'s reply.
void write_message_events(StreamState& state, const json::value& message, SseFrames& out);

// The frames of one whole message as a pulled stream for a streaming client, handed out in
// slices; the message's texts are kept once, however many frames carry them.
std::unique_ptr<BodyStream> message_events_stream(json::value message, ToolContext ctx,
                                                  RandomBytes random = system_random_bytes());

}  // namespace qiro::bridge
