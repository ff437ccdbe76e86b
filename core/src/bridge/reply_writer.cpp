#include "bridge/reply_writer.h"

#include "bridge/guards.h"
#include "bridge/peer_watch.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http.hpp>

#include <charconv>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace qiro::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;

namespace {

bool ends_event(std::string_view bytes) {
  return bytes.ends_with("\n\n") || bytes.ends_with("\r\n\r\n") || bytes.ends_with("\r\r");
}

bool has_no_body(unsigned status) {
  return status / 100 == 1 || status == 204 || status == 304;
}

http::response_header<> reply_header(const BridgeReply& reply, bool keep_alive) {
  http::response_header<> h;
  h.version(11);
  h.result(reply.status);
  if (h.result() == http::status::unknown) h.reason("Unknown");
  for (const auto& [name, value] : reply.headers) h.insert(name, value);
  h.set(http::field::connection, keep_alive ? "keep-alive" : "close");
  return h;
}

// The head as bytes, for a write that carries body bytes too.
std::string serialized_head(http::response_serializer<http::empty_body>& sr) {
  std::string out;
  error_code ec;
  sr.split(true);
  while (!ec && !sr.is_header_done()) {
    sr.next(ec, [&](error_code&, const auto& buffers) {
      for (auto b : beast::buffers_range_ref(buffers)) {
        out.append(static_cast<const char*>(b.data()), b.size());
      }
      sr.consume(beast::buffer_bytes(buffers));
    });
  }
  return out;
}

// The head of a chunked reply as the serializer would write it, without building a field table
// for it: a streamed pass-through reply costs this on every request. Nothing when the reply names
// a framing or connection field of its own; the serializer then settles them.
std::optional<std::string> chunked_head(const BridgeReply& reply, bool keep_alive) {
  std::size_t size = 96;
  for (const auto& [name, value] : reply.headers) {
    if (beast::iequals(name, "connection") || beast::iequals(name, "transfer-encoding") ||
        beast::iequals(name, "content-length")) {
      return std::nullopt;
    }
    size += name.size() + value.size() + 4;
  }
  http::status status = http::int_to_status(reply.status);
  beast::string_view reason = status == http::status::unknown ? beast::string_view("Unknown")
                                                              : http::obsolete_reason(status);
  std::string head;
  head.reserve(size + reason.size());
  head += "HTTP/1.1 ";
  head += std::to_string(reply.status);
  head += ' ';
  head.append(reason.data(), reason.size());
  head += "\r\n";
  for (const auto& [name, value] : reply.headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  head += "Transfer-Encoding: chunked\r\n\r\n";
  return head;
}

// The size line that opens a chunk, as http::make_chunk writes it.
std::string chunk_size_line(std::size_t size) {
  char digits[2 * sizeof(std::size_t)];
  auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), size, 16);
  std::string line(digits, end);
  line += "\r\n";
  return line;
}

// Writes everything given, in as few calls as the socket takes: Asio's own condition stops
// each call at 64 KiB, which splits a body piece of 64 KiB and its chunk framing in two.
struct WholeWrites {
  std::size_t operator()(const error_code& ec, std::size_t) const { return ec ? 0 : kMaxWrite; }
  static constexpr std::size_t kMaxWrite = 4u << 20;
};

// What the body sent so far lets a heartbeat do between two pieces.
HeartbeatSlot slot_after(bool event_stream, std::string_view last_piece) {
  return event_stream && ends_event(last_piece) ? HeartbeatSlot::comment : HeartbeatSlot::none;
}

// A write of `bytes` to the client starts: its time limit runs and the connection waits for the
// client. The connection's progress stands at the write's start until it is done.
void begin_write(ClientIo& io, std::size_t bytes, const WriteLimits& limits) {
  Clock::time_point now = Clock::now();
  io.set_phase(Phase::sending);
  io.mark_progress(now);
  io.set_deadline(now + limits.timeout + time_at_rate(bytes, limits.min_rate));
}

void end_write(ClientIo& io) {
  io.clear_deadline();
  io.set_phase(Phase::answering);
  io.mark_progress(Clock::now());
}

// Readers skip a byte-order mark only at the very start of an event stream: one that would
// follow a heartbeat is dropped. (A mark split over two pieces is not looked for.)
void drop_byte_order_mark(std::string& bytes) {
  constexpr std::string_view kMark = "\xEF\xBB\xBF";
  if (std::string_view(bytes).starts_with(kMark)) bytes.erase(0, kMark.size());
}

// Pieces of a streamed body, written as they come; false when the body or the socket failed.
// `started`: body bytes went out with the head. `head_sent_at`: when the head went out.
asio::awaitable<bool> pump_body(ClientIo& io, BodyStream& stream, bool chunked, bool event_stream,
                                bool started, Clock::time_point head_sent_at, WriteLimits limits) {
  for (;;) {
    BodyPiece piece = co_await stream.next();
    if (piece.kind == BodyPiece::Kind::failed) co_return false;
    error_code ec;
    if (piece.kind == BodyPiece::Kind::end) {
      if (!chunked) co_return false;  // close-delimited: the end is the close
      begin_write(io, 5, limits);
      std::tie(ec, std::ignore) = co_await asio::async_write(io.socket, http::make_chunk_last(),
                                                             asio::as_tuple(asio::use_awaitable));
      end_write(io);
      co_return !ec;
    }
    if (!started && event_stream && io.last_heartbeat() >= head_sent_at) {
      drop_byte_order_mark(piece.bytes);
    }
    if (piece.bytes.empty()) continue;
    started = true;
    begin_write(io, piece.bytes.size(), limits);
    if (chunked) {
      std::tie(ec, std::ignore) =
          co_await asio::async_write(io.socket, http::make_chunk(asio::buffer(piece.bytes)),
                                     WholeWrites{}, asio::as_tuple(asio::use_awaitable));
    } else {
      std::tie(ec, std::ignore) = co_await asio::async_write(
          io.socket, asio::buffer(piece.bytes), WholeWrites{}, asio::as_tuple(asio::use_awaitable));
    }
    end_write(io);
    io.heartbeat = slot_after(event_stream, piece.bytes);
    if (ec) co_return false;
  }
}

// pump_body for the race against the watch on the client. Boost's `||` waits for one side to
// succeed: an exception from the pump would wait for the client to leave, and then be dropped.
// It ends the race here instead, and is kept for the writer to throw once the race is over.
asio::awaitable<bool> pump_keeping_fault(ClientIo& io, BodyStream& stream, bool chunked,
                                         bool event_stream, bool started,
                                         Clock::time_point head_sent_at, WriteLimits limits,
                                         std::exception_ptr& fault) {
  try {
    co_return co_await pump_body(io, stream, chunked, event_stream, started, head_sent_at, limits);
  } catch (...) {
    fault = std::current_exception();
  }
  co_return false;
}

// A reply whose whole body is in hand.
asio::awaitable<bool> write_whole(ClientIo& io, BridgeReply reply, bool keep_alive,
                                  WriteLimits limits) {
  // Head and body leave in one write.
  http::response<http::string_body> res(reply_header(reply, keep_alive));
  res.body() = std::move(reply.body);
  res.content_length(res.body().size());
  begin_write(io, res.body().size(), limits);
  auto [ec, n] = co_await http::async_write(io.socket, res, asio::as_tuple(asio::use_awaitable));
  end_write(io);
  co_return !ec && keep_alive;
}

// A reply without a body to send: a HEAD answer, or a status that has none.
asio::awaitable<bool> write_head_only(ClientIo& io, BridgeReply reply, bool keep_alive,
                                      bool no_body, WriteLimits limits) {
  // The length of a streamed body is not known; a HEAD answer then names none.
  http::response<http::empty_body> res(reply_header(reply, keep_alive));
  if (!has_no_body(reply.status) && !reply.stream) res.content_length(reply.body.size());
  http::response_serializer<http::empty_body> sr(res);
  begin_write(io, reply.body.size(), limits);
  auto [ec, n] =
      co_await http::async_write_header(io.socket, sr, asio::as_tuple(asio::use_awaitable));
  if (!ec && !no_body && !reply.body.empty()) {
    std::tie(ec, std::ignore) = co_await asio::async_write(io.socket, asio::buffer(reply.body),
                                                           asio::as_tuple(asio::use_awaitable));
  }
  end_write(io);
  co_return !ec && keep_alive;
}

// A reply whose body is pulled piece by piece.
asio::awaitable<bool> write_streamed(ClientIo& io, BridgeReply reply, bool keep_alive,
                                     unsigned version, WriteLimits limits) {
  // An HTTP/1.0 client cannot take chunks: its body ends with the connection.
  bool chunked = version >= 11;
  std::optional<std::string> head;
  if (chunked) head = chunked_head(reply, keep_alive);
  if (!head) {
    http::response<http::empty_body> res(reply_header(reply, keep_alive));
    if (chunked) {
      res.chunked(true);
    } else {
      res.keep_alive(false);
    }
    http::response_serializer<http::empty_body> sr(res);
    head = serialized_head(sr);
  }
  const std::string* type = find_request_header(reply.headers, "content-type");
  bool event_stream = chunked && type && is_event_stream(*type);
  // What the body already holds leaves with the head: a short answer costs one write. Taking a
  // piece may let the source make the next one, so a few are taken.
  std::vector<BodyPiece> ready;
  bool ends = false;
  bool failed = false;
  std::size_t bytes = head->size();
  for (int pulls = 0; pulls < 3 && !ends && !failed; ++pulls) {
    std::optional<BodyPiece> piece = reply.stream->ready_piece();
    if (!piece) break;
    ends = piece->kind == BodyPiece::Kind::end;
    failed = piece->kind == BodyPiece::Kind::failed;
    if (piece->kind == BodyPiece::Kind::data && !piece->bytes.empty()) {
      bytes += piece->bytes.size();
      ready.push_back(std::move(*piece));
    }
  }
  // Framing around each piece; the head opens the first.
  std::vector<std::string> frames(ready.size() + 1);
  frames[0] = std::move(*head);
  for (std::size_t i = 0; i < ready.size() && chunked; ++i) {
    frames[i] += chunk_size_line(ready[i].bytes.size());
    frames[i + 1] = "\r\n";
  }
  if (chunked && ends) frames.back() += "0\r\n\r\n";
  std::vector<asio::const_buffer> frame;
  for (std::size_t i = 0; i < ready.size(); ++i) {
    frame.push_back(asio::buffer(frames[i]));
    frame.push_back(asio::buffer(ready[i].bytes));
  }
  frame.push_back(asio::buffer(frames.back()));
  begin_write(io, bytes, limits);
  auto [ec, n] = co_await asio::async_write(io.socket, frame, WholeWrites{},
                                            asio::as_tuple(asio::use_awaitable));
  end_write(io);
  Clock::time_point head_sent_at = Clock::now();
  if (ec || failed) co_return false;
  // Without chunks the end of the body is the close.
  if (ends) co_return chunked&& keep_alive;
  // The start of an event stream is a boundary between events as well.
  io.heartbeat = event_stream && (ready.empty() || ends_event(ready.back().bytes))
                     ? HeartbeatSlot::comment
                     : HeartbeatSlot::none;
  using namespace asio::experimental::awaitable_operators;
  std::exception_ptr fault;
  auto result = co_await (pump_keeping_fault(io, *reply.stream, chunked, event_stream,
                                             !ready.empty(), head_sent_at, limits, fault) ||
                          watch_peer(io));
  // The body's failure ends the reply, and the connection with it: the stream cannot be ended
  // in a way its client would take for complete. A pump stopped because the client left only
  // throws its cancellation.
  const bool pump_ended = result.index() == 0;
  if (fault && (pump_ended || !is_cancellation(fault))) std::rethrow_exception(fault);
  const bool body_complete = pump_ended && std::get<0>(result);
  co_return body_complete&& keep_alive;
}

}  // namespace

// Not a coroutine itself: it hands back the writer the reply needs, which takes the reply over.
asio::awaitable<bool> write_reply(ClientIo& io, BridgeReply reply, bool keep_alive,
                                  bool head_request, unsigned version, const WriteLimits& limits) {
  bool no_body = head_request || has_no_body(reply.status);
  if (!reply.stream && !no_body) return write_whole(io, std::move(reply), keep_alive, limits);
  if (!reply.stream || no_body) {
    return write_head_only(io, std::move(reply), keep_alive, no_body, limits);
  }
  return write_streamed(io, std::move(reply), keep_alive, version, limits);
}

}  // namespace qiro::bridge
