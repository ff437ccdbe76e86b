#include "bridge/stream/stream_driver.h"

#include "base/fault.h"
#include "bridge/convert/json_ops.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

namespace qiro::bridge {
namespace {

// The exception's own text may hold the request's or the answer's words: the client gets none.
constexpr std::string_view kConversionFailed =
    "Stream error: the upstream Anthropic stream could not be converted";
constexpr std::string_view kEndedBeforeStop = "Upstream Anthropic stream ended before message_stop";
// An answer that stops without a stop reason was cut off in transit; it is not a token limit.
constexpr std::string_view kCutOff =
    "Upstream Anthropic stream was cut off before message_stop; the answer is incomplete";

// Where the walk over upstream bytes stands towards an event end: after a LF, or after LF CR.
enum class WalkState { none, after_lf, after_lf_cr };

WalkState initial_walk_state(const SseDecoder& d) {
  if (!d.carry.empty() || d.text.size() <= d.event_start) return WalkState::none;
  std::size_t since = d.text.size() - d.event_start;
  if (d.text.back() == '\n') return WalkState::after_lf;
  if (since >= 2 && d.text.back() == '\r' && d.text[d.text.size() - 2] == '\n') {
    return WalkState::after_lf_cr;
  }
  return WalkState::none;
}

// Offset in chunk of the LF that ends the current event (LF LF or LF CR LF), or npos.
std::size_t find_event_end_in_chunk(std::string_view chunk, std::size_t pos, WalkState start) {
  std::size_t i = pos;
  while (i < chunk.size()) {
    const void* hit = std::memchr(chunk.data() + i, '\n', chunk.size() - i);
    if (hit == nullptr) return std::string_view::npos;
    std::size_t j = static_cast<const char*>(hit) - chunk.data();
    WalkState before = WalkState::none;
    if (j == pos) {
      before = start;
    } else if (chunk[j - 1] == '\n') {
      before = WalkState::after_lf;
    } else if (chunk[j - 1] == '\r') {
      bool lf_before_cr = (j - 1 == pos) ? start == WalkState::after_lf : chunk[j - 2] == '\n';
      if (lf_before_cr) before = WalkState::after_lf_cr;
    }
    if (before != WalkState::none) return j;
    i = j + 1;
  }
  return std::string_view::npos;
}

json::object typed_event(std::string_view type) {
  json::object e;
  e.emplace("type", type);
  return e;
}

}  // namespace

StreamDriver::StreamDriver(ToolContext ctx, RandomBytes random)
    : state_(std::move(ctx), std::move(random)) {}

void StreamDriver::drop_consumed() {
  SseDecoder& d = decoder_;
  if (d.consumed == 0) return;
  d.text.erase(0, d.consumed);
  d.scan = d.scan > d.consumed ? d.scan - d.consumed : 0;
  d.event_start = d.event_start > d.consumed ? d.event_start - d.consumed : 0;
  d.consumed = 0;
}

bool StreamDriver::take_chunk(std::string_view chunk, SseFrames& out) {
  SseDecoder& d = decoder_;
  std::size_t pos = 0;
  while (pos < chunk.size()) {
    std::size_t end = find_event_end_in_chunk(chunk, pos, initial_walk_state(d));
    std::size_t part = end == std::string_view::npos ? chunk.size() - pos : end - pos + 1;
    std::size_t event_bytes = d.carry.size() + (d.text.size() - d.event_start) + part;
    if (event_bytes > kSseEventCap) {
      end_with_failure(sse_event_too_large(kSseEventCap).message, out);
      return false;
    }
    decode_utf8_chunk(d.text, d.carry, chunk.substr(pos, part));
    if (end != std::string_view::npos) d.event_start = d.text.size();
    pos += part;
  }
  return true;
}

bool StreamDriver::handle_events(SseFrames& out, std::size_t budget) {
  SseDecoder& d = decoder_;
  while (!stopped_) {
    if (out.ready_bytes() >= budget) return true;
    std::optional<SseEventEnd> e = find_sse_event_end(d.text, d.scan);
    if (!e) {
      // Resume two bytes early so that a delimiter split over two chunks is still found.
      std::size_t scan = d.text.size() >= 2 ? d.text.size() - 2 : 0;
      if (scan < d.consumed) scan = d.consumed;
      while (scan > d.consumed && (static_cast<unsigned char>(d.text[scan]) & 0xC0) == 0x80) --scan;
      d.scan = scan;
      return false;
    }
    std::size_t start = d.consumed;
    std::size_t end = e->event_end > start ? e->event_end : start;
    std::string_view event(d.text.data() + start, end - start);
    d.consumed = e->consumed_end;
    d.scan = e->consumed_end;
    if (handle_anthropic_event(state_, event, out)) stopped_ = true;
  }
  return false;
}

void StreamDriver::end_with_failure(std::string_view message, SseFrames& out) {
  emit_response_failed(state_, message, "stream_error", out);
  stopped_ = true;
  ended_ = true;
}

void StreamDriver::push(std::string_view chunk, SseFrames& out) {
  feed(chunk, out);
  convert(out, std::string::npos);
}

void StreamDriver::feed(std::string_view chunk, SseFrames& out) {
  if (done()) return;
  drop_consumed();
  take_chunk(chunk, out);
}

bool StreamDriver::convert(SseFrames& out, std::size_t budget) {
  if (done()) return false;
  std::string_view pending = sse_pending_text(decoder_);
  if (looks_like_json(pending)) {
    // A whole JSON document in place of the event stream: read it to its end.
    if (pending.size() + decoder_.carry.size() > kSseEventCap) {
      end_with_failure(
          "Upstream JSON fallback document exceeds " + std::to_string(kSseEventCap) + " bytes",
          out);
    }
    return false;
  }
  return handle_events(out, budget);
}

void StreamDriver::fail_read(std::string_view error_text, SseFrames& out) {
  if (done()) return;
  end_with_failure("Stream error: " + std::string(error_text), out);
}

void StreamDriver::fail_conversion(SseFrames& out) {
  end_with_failure(kConversionFailed, out);
}

void StreamDriver::finish(SseFrames& out) {
  if (ended_) return;
  // Events taken in but not handled yet come first.
  convert(out, std::string::npos);
  ended_ = true;
  if (!stopped_) {
    std::string_view pending = sse_pending_text(decoder_);
    if (!is_blank_text(pending)) {
      if (!state_.started) {
        if (auto document = looks_like_json(pending)) {
          if (std::optional<json::value> message = parse_embedded_json(*document)) {
            // A fresh reply state, as for any whole message; the frames may refer to it.
            state_ = StreamState(std::move(state_.tools), state_.random);
            write_message_events(state_, *message, out);
            state_.finished = true;
            return;
          }
        }
      }
      // A last event may lack its blank line.
      if (handle_anthropic_event(state_, pending, out)) stopped_ = true;
    }
  }
  if (stopped_ || state_.finished) return;
  if (state_.stop_reason) {
    finish_stream(state_, out);
  } else if (stream_has_output(state_)) {
    emit_response_failed(state_, kCutOff, "stream_truncated", out);
  } else {
    emit_response_failed(state_, kEndedBeforeStop, "stream_truncated", out);
  }
}

void write_message_events(StreamState& state, const json::value& message, SseFrames& out) {
  if (!message.is_object()) {
    emit_response_failed(state, "upstream returned a non-object Anthropic message body",
                         "invalid_response", out);
    return;
  }
  const json::object& body = message.get_object();
  if (json_type_is(message, "error") || body.contains("error")) {
    UpstreamErrorEvent err = anthropic_error_event(message);
    std::optional<std::string_view> type;
    if (err.type) type = *err.type;
    emit_response_failed(state, err.message, type, out);
    return;
  }

  json::object start = typed_event("message_start");
  json::object start_message = body;
  set_member(start_message, "content", json::array());
  start.emplace("message", std::move(start_message));
  on_message_start(state, start, out);

  if (const json::value* content = body.if_contains("content"); content && content->is_array()) {
    std::uint64_t index = 0;
    for (const json::value& element : content->get_array()) {
      json::value block = element;
      std::optional<std::string_view> type = string_member(element, "type");
      std::string_view text_key = type == "text" ? "text" : type == "thinking" ? "thinking" : "";
      if (!text_key.empty()) set_member(block.get_object(), text_key, json::string());

      json::object block_start = typed_event("content_block_start");
      block_start.emplace("index", index);
      block_start.emplace("content_block", std::move(block));
      on_content_block_start(state, block_start, out);

      if (!text_key.empty()) {
        if (auto text = string_member(element, text_key)) {
          json::object delta;
          delta.emplace("type", text_key == "text" ? "text_delta" : "thinking_delta");
          delta.emplace(text_key, *text);
          json::object block_delta = typed_event("content_block_delta");
          block_delta.emplace("index", index);
          block_delta.emplace("delta", std::move(delta));
          on_content_block_delta(state, block_delta, out);
        }
      }

      json::object block_stop = typed_event("content_block_stop");
      block_stop.emplace("index", index);
      on_content_block_stop(state, block_stop, out);
      ++index;
    }
  }

  json::object delta;
  const json::value* stop_reason = body.if_contains("stop_reason");
  delta.emplace("stop_reason", stop_reason != nullptr ? *stop_reason : json::value(nullptr));
  json::object message_delta = typed_event("message_delta");
  message_delta.emplace("delta", std::move(delta));
  on_message_delta(state, message_delta);
  finish_stream(state, out);
}

SseFrames message_to_events(const json::value& message, ToolContext ctx, RandomBytes random) {
  StreamState state(std::move(ctx), std::move(random));
  SseFrames out;
  write_message_events(state, message, out);
  return out;
}

namespace {

class ConvertedStream final : public BodyStream {
 public:
  ConvertedStream(std::unique_ptr<BodyStream> upstream, ToolContext ctx, RandomBytes random,
                  FaultSink on_fault)
      : upstream_(std::move(upstream)),
        driver_(std::move(ctx), std::move(random)),
        on_fault_(std::move(on_fault)) {
    // The finished items and texts the closing frames carry live in the driver, which lives
    // as long as this stream.
    waiting_.refer_to_values();
  }

  boost::asio::awaitable<BodyPiece> next() override {
    for (;;) {
      std::optional<BodyPiece> converted = convert_ready();
      if (converted) co_return std::move(*converted);
      BodyPiece piece;
      std::exception_ptr fault;
      try {
        piece = co_await upstream_->next();
      } catch (...) {
        fault = std::current_exception();
      }
      // A wait cancelled because the client left ends the writer that pulled, not the reply.
      if (is_cancellation(fault)) std::rethrow_exception(fault);
      if (fault) {
        fail(std::move(fault));
        continue;
      }
      guarded([&] { take_upstream(std::move(piece)); });
    }
  }

  // Lets the head leave with the first converted deltas when the upstream already holds them.
  std::optional<BodyPiece> ready_piece() override {
    for (;;) {
      std::optional<BodyPiece> converted = convert_ready();
      if (converted) return converted;
      std::optional<BodyPiece> piece;
      guarded([&] {
        if (upstream_) piece = upstream_->ready_piece();
        if (piece) take_upstream(std::move(*piece));
      });
      if (!piece && !driver_.ended()) return std::nullopt;
    }
  }

 private:
  // Runs one step of the conversion; what it throws ends the reply as a failed one.
  template <typename Step>
  void guarded(Step&& step) {
    std::exception_ptr fault;
    if (!run_catching(std::forward<Step>(step), [&](std::exception_ptr f) { fault = f; })) {
      fail(std::move(fault));
    }
  }

  // The upstream goes at once. A frame the fault cut short is dropped; the frames before it
  // still go out, then response.failed (unless a final event went out already) and the end.
  // An exception while this is written leaves the stream: the writer then cuts the connection.
  void fail(std::exception_ptr fault) {
    upstream_.reset();
    release_input();
    converting_ = false;
    waiting_.drop_open_frame();
    driver_.fail_conversion(waiting_);
    // Telling of the fault never disturbs the reply.
    if (on_fault_) run_catching([&] { on_fault_(std::move(fault)); }, [](std::exception_ptr) {});
  }

  // Converts what is already in hand. Nothing when the upstream must be read for more.
  std::optional<BodyPiece> convert_ready() {
    for (;;) {
      // A full slice goes out at once; a partial one as soon as nothing more is ready to be
      // converted without waiting for the upstream.
      if (waiting_.ready_bytes() >= slice_ ||
          (waiting_.has_pending() && !converting_ && input_pos_ >= input_.size())) {
        BodyPiece piece = BodyPiece::data(waiting_.take(slice_));
        slice_ = std::min(2 * slice_, kConvertedSliceBytes);
        return piece;
      }
      if (converting_) {
        guarded([&] { converting_ = driver_.convert(waiting_, slice_); });
        continue;
      }
      if (input_pos_ < input_.size()) {
        guarded([&] { feed_input(); });
        continue;
      }
      if (driver_.ended()) {
        upstream_.reset();
        return BodyPiece::end();
      }
      if (driver_.done() || !upstream_) {
        upstream_.reset();
        guarded([&] { driver_.finish(waiting_); });
        continue;
      }
      return std::nullopt;
    }
  }

  // Takes in the next part of the upstream piece in hand.
  void feed_input() {
    std::size_t n = std::min(kConvertedFeedBytes, input_.size() - input_pos_);
    driver_.feed(std::string_view(input_).substr(input_pos_, n), waiting_);
    input_pos_ += n;
    if (input_pos_ >= input_.size()) release_input();
    converting_ = true;
  }

  void take_upstream(BodyPiece piece) {
    switch (piece.kind) {
      case BodyPiece::Kind::data:
        input_ = std::move(piece.bytes);
        input_pos_ = 0;
        break;
      case BodyPiece::Kind::end:
        upstream_.reset();
        driver_.finish(waiting_);
        break;
      case BodyPiece::Kind::failed:
        upstream_.reset();
        driver_.fail_read(piece.bytes.empty() ? "the upstream body could not be read" : piece.bytes,
                          waiting_);
        break;
    }
  }

  void release_input() {
    input_.clear();
    input_.shrink_to_fit();
    input_pos_ = 0;
  }

  std::unique_ptr<BodyStream> upstream_;
  StreamDriver driver_;
  FaultSink on_fault_;
  // Frames converted and not handed out yet: written into one buffer, so a slice leaves in
  // one write instead of one per frame.
  SseFrames waiting_;
  // The upstream piece being taken in, in parts of kConvertedFeedBytes.
  std::string input_;
  std::size_t input_pos_ = 0;
  bool converting_ = false;  // complete events may be waiting in the driver
  // The first slices are small, so that the first deltas leave before much else is converted.
  std::size_t slice_ = kFirstConvertedSliceBytes;
};

class MessageEventsStream final : public BodyStream {
 public:
  MessageEventsStream(json::value message, ToolContext ctx, RandomBytes random)
      : state_(std::move(ctx), std::move(random)) {
    // The texts are kept once in the state; the closing frames refer to them.
    out_.refer_to_values();
    write_message_events(state_, message, out_);
  }

  boost::asio::awaitable<BodyPiece> next() override {
    if (out_.has_pending()) co_return BodyPiece::data(out_.take(kConvertedSliceBytes));
    co_return BodyPiece::end();
  }

 private:
  StreamState state_;
  SseFrames out_;
};

}  // namespace

std::unique_ptr<BodyStream> convert_anthropic_stream(std::unique_ptr<BodyStream> upstream,
                                                     ToolContext ctx, RandomBytes random,
                                                     FaultSink on_fault) {
  return std::make_unique<ConvertedStream>(std::move(upstream), std::move(ctx), std::move(random),
                                           std::move(on_fault));
}

std::unique_ptr<BodyStream> message_events_stream(json::value message, ToolContext ctx,
                                                  RandomBytes random) {
  return std::make_unique<MessageEventsStream>(std::move(message), std::move(ctx),
                                               std::move(random));
}

}  // namespace qiro::bridge
