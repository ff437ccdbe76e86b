#pragma once
// Server-sent-event framing for both directions of the bridge: incremental UTF-8 decoding of
// the upstream bytes, the search for the end of one event, line splitting, the test that tells
// a plain JSON document from an event stream, and the writer of one outgoing frame.

#include "base/app_error.h"
#include "base/json.h"
#include "bridge/stream/sse_frames.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro::bridge {

// Bound on one upstream event and on a JSON document sent in place of an event stream.
inline constexpr std::size_t kSseEventCap = 67108864;  // 64 MiB

// One outgoing frame, ready to be written to the client as it is:
// "event: <name>\ndata: <compact JSON>\n\n".
using SseFrame = std::string;

// Builds one frame. The payload is consumed; its object members keep their order.
SseFrame write_sse_event(std::string_view name, json::value payload);
// Same, with the event name taken from the payload's "type" member (empty when missing).
SseFrame write_sse_payload(json::object payload);

// Reading state of one upstream event stream. Offsets are byte offsets into `text` that always
// fall on character boundaries.
struct SseDecoder {
  std::string text;             // decoded text not yet dropped
  std::string carry;            // 0 to 3 bytes: the start of a sequence cut off by the last chunk
  std::size_t consumed = 0;     // start of the pending text
  std::size_t scan = 0;         // where the next event-end search starts; never before consumed
  std::size_t event_start = 0;  // where the event being received began (for the size cap)
};

// Decodes one chunk of upstream bytes onto `text`. Invalid sequences become U+FFFD (one per
// maximal subpart); an incomplete sequence at the end of the chunk is kept in `carry` for the
// next call. Never fails.
void decode_utf8_chunk(std::string& text, std::string& carry, std::string_view chunk);

struct SseEventEnd {
  std::size_t event_end;     // end of the event text (its delimiter excluded)
  std::size_t consumed_end;  // first byte after the delimiter
};

// Finds the first event end at or after `from`: "\n\n" or "\n\r\n" (so also "\r\n\r\n"); a CR
// right before the first LF is not part of the event text. A lone CR ends nothing.
std::optional<SseEventEnd> find_sse_event_end(std::string_view text, std::size_t from);

// The text from `consumed` to the end.
std::string_view sse_pending_text(const SseDecoder& decoder);

// The text from its first significant character on when that character is "{" or "[" (leading
// Unicode white space and U+FEFF skipped); nothing otherwise.
std::optional<std::string_view> looks_like_json(std::string_view text);

// "Upstream SSE event exceeds <limit> bytes" (code invalid_input).
AppError sse_event_too_large(std::size_t limit);

// Line iterator over one event's text: takes the next line off the front of `rest`. A line ends
// at LF; a CR right before that LF is dropped; a last line without LF is still a line. Returns
// nothing when `rest` is empty.
std::optional<std::string_view> lines_next(std::string_view& rest);

// True when the text is empty or holds only Unicode white space.
bool is_blank_text(std::string_view text);

}  // namespace qiro::bridge
