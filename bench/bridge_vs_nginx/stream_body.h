#pragma once
// The answers of the benchmark's upstream, shared with the stream client so that both sides
// agree on the byte counts: a small Messages reply, a Messages event stream of a chosen number of
// text deltas, and the stamp the upstream puts into the first delta (its clock when it wrote the
// stream's first event).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace qiro::bench {

inline std::string sse_event(std::string_view name, std::string_view data) {
  std::string out;
  out.reserve(name.size() + data.size() + 16);
  out.append("event: ").append(name).append("\ndata: ").append(data).append("\n\n");
  return out;
}

// A Messages answer of a few dozen tokens: the reply of the requests-per-second runs.
inline const std::string& small_message_json() {
  static const std::string body =
      R"({"id":"msg_bench","type":"message","role":"assistant","model":"claude-sonnet-4-5",)"
      R"("content":[{"type":"text","text":"Hello! This is a short answer from the benchmark )"
      R"(upstream, about as long as a one-line reply."}],"stop_reason":"end_turn",)"
      R"("stop_sequence":null,"usage":{"input_tokens":24,"output_tokens":21}})";
  return body;
}

inline constexpr std::string_view kStampPrefix = "t=";
inline constexpr std::size_t kStampDigits = 20;

// The first delta carries the upstream's steady-clock time in nanoseconds, fixed width so that
// every stream has the same length.
inline std::string stamp_text(std::int64_t nanos) {
  char digits[kStampDigits + 1];
  std::snprintf(digits, sizeof digits, "%020lld", static_cast<long long>(nanos));
  return std::string(kStampPrefix) + digits + " ";
}

inline std::string text_delta_event(std::string_view text) {
  return sse_event("content_block_delta",
                   std::string(R"({"type":"content_block_delta","index":0,"delta":{"type":)"
                               R"("text_delta","text":")") +
                       std::string(text) + "\"}}");
}

// message_start, content_block_start and the stamped first delta.
inline std::string stream_head(std::int64_t stamp_nanos) {
  return sse_event("message_start",
                   R"({"type":"message_start","message":{"id":"msg_bench","type":"message","role":)"
                   R"("assistant","model":"claude-sonnet-4-5","content":[],"stop_reason":null,)"
                   R"("stop_sequence":null,"usage":{"input_tokens":1200,"output_tokens":1}}})") +
         sse_event("content_block_start",
                   R"({"type":"content_block_start","index":0,"content_block":{"type":"text",)"
                   R"("text":""}})") +
         text_delta_event(stamp_text(stamp_nanos));
}

inline const std::string& plain_delta_event() {
  static const std::string e = text_delta_event("The quick brown fox jumps over the lazy dog. ");
  return e;
}

// The other deltas (all but the stamped first one) and the closing events.
inline std::string stream_rest(std::size_t deltas) {
  std::string out;
  const std::string& d = plain_delta_event();
  out.reserve((deltas > 0 ? deltas - 1 : 0) * d.size() + 512);
  for (std::size_t i = 1; i < deltas; ++i) out += d;
  out += sse_event("content_block_stop", R"({"type":"content_block_stop","index":0})");
  out += sse_event("message_delta", R"({"type":"message_delta","delta":{"stop_reason":"end_turn",)"
                                    R"("stop_sequence":null},"usage":{"output_tokens":)" +
                                        std::to_string(deltas * 10) + "}}");
  out += sse_event("message_stop", R"({"type":"message_stop"})");
  return out;
}

// Upstream body bytes of a stream of `deltas` text deltas.
inline std::size_t stream_bytes(std::size_t deltas) {
  return stream_head(0).size() + stream_rest(deltas).size();
}

// The delta count whose stream is closest to `megabytes` MB (10^6 bytes).
inline std::size_t deltas_for_megabytes(double megabytes) {
  double n = megabytes * 1e6 / static_cast<double>(plain_delta_event().size());
  return n < 1 ? 1 : static_cast<std::size_t>(n);
}

}  // namespace qiro::bench
