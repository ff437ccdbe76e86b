#include "bridge/connection.h"

#include "base/fault.h"
#include "bridge/error_replies.h"
#include "bridge/guards.h"
#include "bridge/handler.h"
#include "bridge/reply_writer.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include <optional>
#include <string>
#include <vector>

// GCC 12 pairs the allocation of an Asio coroutine frame (aligned_alloc inside Asio's recycling
// allocator) with the frame's own operator delete and reports a mismatch: a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace qiro::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::size_t kHeaderLimit = 64 * 1024;

std::string lower_trimmed(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  std::string out(v);
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

bool is_disconnect(const error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::operation_aborted ||
         ec == asio::error::connection_aborted || ec == asio::error::bad_descriptor ||
         ec == asio::error::timed_out;
}

BridgeReply malformed_request() {
  return error_envelope_response(400, "请求的格式不对。", "invalid_request_error");
}

BridgeReply too_large_request() {
  return error_envelope_response(413, "请求太大了。", "invalid_request_error");
}

BridgeReply unsupported_coding() {
  return error_envelope_response(501, "请求用了不支持的传输编码。", "invalid_request_error");
}

// A body is framed only by a final "chunked" that appears once; anything else could not be told
// apart from the next request, so it is refused (400) and the connection closed. Other codings
// before "chunked" are not supported (501).
std::optional<BridgeReply> check_transfer_coding(const http::fields& fields) {
  bool named = false;
  std::vector<std::string> codings;
  for (const auto& f : fields) {
    if (f.name() != http::field::transfer_encoding) continue;
    named = true;
    std::string_view v = f.value();
    for (;;) {
      std::size_t comma = v.find(',');
      std::string coding = lower_trimmed(v.substr(0, comma));
      if (auto semi = coding.find(';'); semi != std::string::npos) {
        coding = lower_trimmed(coding.substr(0, semi));
      }
      if (!coding.empty()) codings.push_back(std::move(coding));
      if (comma == std::string_view::npos) break;
      v.remove_prefix(comma + 1);
    }
  }
  if (!named) return std::nullopt;
  if (codings.empty() || codings.back() != "chunked") return malformed_request();
  for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
    if (codings[i] == "chunked") return malformed_request();
  }
  if (codings.size() > 1) return unsupported_coding();
  return std::nullopt;
}

HeaderList header_list(const http::fields& fields) {
  HeaderList out;
  for (const auto& f : fields) out.emplace_back(f.name_string(), f.value());
  return out;
}

}  // namespace

Connection::Connection(tcp::socket socket, std::shared_ptr<ServeContext> context)
    : io_(std::move(socket), context->limits.unanswerable_peer_grace),
      context_(std::move(context)),
      watch_(io_, leave_) {}

void Connection::start(std::function<void()> done) {
  io_.set_owner(weak_from_this());
  error_code ignored;
  // Heads and chunks go out as separate small writes; without this each would wait for the
  // client's delayed acknowledgement.
  io_.socket.set_option(tcp::no_delay(true), ignored);
  // The watch's own reads and heartbeats must never wait.
  io_.socket.non_blocking(true, ignored);
  // The watch on the client cancels what the coroutine waits for when the client leaves.
  asio::co_spawn(io_.socket.get_executor(), serve(shared_from_this()),
                 asio::bind_cancellation_slot(
                     leave_.slot(),
                     [self = shared_from_this(), done = std::move(done)](std::exception_ptr error) {
                       if (error) self->log_unexpected(error);
                       done();
                     }));
}

void Connection::close_soon() {
  // Closed at once for the accept loop's next choice; the socket on the connection's loop.
  io_.mark_closed();
  asio::post(io_.socket.get_executor(), [self = shared_from_this()] { self->io_.cut(); });
}

void Connection::stop_waiting_soon() {
  asio::post(io_.socket.get_executor(), [self = shared_from_this()] {
    error_code ec;
    if (self->io_.current_phase() == Phase::waiting) self->io_.socket.cancel(ec);
  });
}

void Connection::log_unexpected(std::exception_ptr error) {
  if (io_.closed() && is_cancellation(error)) return;
  // The kind of the exception only: its message may hold a key or a request's text.
  call_log_sink(*context_->state, fault_line("本机转换：处理请求", error));
}

asio::awaitable<void> Connection::serve(std::shared_ptr<Connection>) {
  bool first = true;
  while (!context_->state->stopping && !io_.closed()) {
    // A request whose reply failed part way (its stream threw once the head was out) ends the
    // connection here, so that it is closed at once instead of when its time limit runs out.
    bool again = false;
    try {
      again = co_await serve_one(first);
    } catch (...) {
      log_unexpected(std::current_exception());
    }
    if (!again) break;
    first = false;
  }
  io_.mark_closed();
  io_.stop_deadline();
  error_code ec;
  io_.socket.shutdown(tcp::socket::shutdown_send, ec);
  io_.socket.close(ec);
}

asio::awaitable<bool> Connection::serve_one(bool first) {
  const BridgeLimits& limits = context_->limits;
  const WriteLimits write_limits{limits.send_timeout, limits.min_send_rate};
  http::request_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(kMaxRequestBody);
  Clock::time_point waiting_since = Clock::now();
  io_.set_phase(Phase::waiting);
  io_.mark_progress(waiting_since);
  // A kept-alive connection's wait for its next request includes that request's head.
  io_.set_deadline(waiting_since + (first ? limits.header_timeout : limits.idle_timeout));
  auto [ec, n] = co_await http::async_read_header(io_.socket, io_.buffer, parser,
                                                  asio::as_tuple(asio::use_awaitable));
  if (io_.closed()) co_return false;
  io_.set_phase(Phase::reading);
  auto& message = parser.get();
  HeaderList headers = header_list(message);
  unsigned version = message.version();
  bool head_request = message.method() == http::verb::head;

  if (ec == http::error::body_limit) {
    co_await write_reply(io_, check_caller(headers).value_or(too_large_request()), false,
                         head_request, version, write_limits);
    co_return false;
  }
  if (ec) {
    if (!is_disconnect(ec))
      co_await write_reply(io_, malformed_request(), false, false, 11, write_limits);
    co_return false;
  }
  if (auto refused = check_caller(headers)) {
    co_await write_reply(io_, std::move(*refused), false, head_request, version, write_limits);
    co_return false;
  }
  if (auto refused = check_transfer_coding(message)) {
    co_await write_reply(io_, std::move(*refused), false, head_request, version, write_limits);
    co_return false;
  }
  if (beast::iequals(message[http::field::expect], "100-continue")) {
    std::tie(ec, std::ignore) = co_await asio::async_write(io_.socket, asio::buffer(kInterimAnswer),
                                                           asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;
  }
  // Each read of the body must make progress within the body time limit, and the body as a whole
  // must keep up the minimum rate once its head start is over.
  Clock::time_point body_start = Clock::now();
  std::size_t received = 0;
  while (!parser.is_done()) {
    Clock::time_point due = body_start + time_at_rate(received, limits.min_body_rate);
    io_.mark_progress(std::min(due, Clock::now()));
    Clock::time_point pause_limit = Clock::now() + limits.body_timeout;
    io_.set_deadline(limits.min_body_rate == 0 ? pause_limit
                                               : std::min(pause_limit, due + limits.body_timeout));
    std::tie(ec, n) = co_await http::async_read_some(io_.socket, io_.buffer, parser,
                                                     asio::as_tuple(asio::use_awaitable));
    if (io_.closed()) co_return false;
    received += n;
    if (ec == http::error::body_limit) {
      co_await write_reply(io_, too_large_request(), false, head_request, version, write_limits);
      co_return false;
    }
    if (ec) {
      // A client that went away gets nothing; a broken body gets 400.
      if (!is_disconnect(ec)) {
        co_await write_reply(io_, malformed_request(), false, false, version, write_limits);
      }
      co_return false;
    }
  }
  io_.clear_deadline();
  io_.set_phase(Phase::answering);
  io_.mark_progress(Clock::now());

  bool keep_alive = message.keep_alive() && !context_->state->stopping;
  BridgeRequest request{std::string(message.method_string()), std::string(message.target()),
                        std::move(headers), std::move(message.body())};
  io_.heartbeat = version >= 11 ? HeartbeatSlot::interim : HeartbeatSlot::none;
  BridgeReply reply;
  if (is_info_route(request.method, request.target)) {
    reply = bridge_info(*context_->state);
  } else {
    // A client that leaves while its answer is made cancels it, and its transfer, at once.
    AnswerWatchScope watch(watch_, shared_from_this());
    auto answering = answer(std::move(request));
    reply = co_await std::move(answering);
  }
  if (io_.closed()) co_return false;
  bool again =
      co_await write_reply(io_, std::move(reply), keep_alive, head_request, version, write_limits);
  // A client that shut its sending side got its answer; nothing follows it.
  co_return again && !io_.peer_eof();
}

asio::awaitable<BridgeReply> Connection::answer(BridgeRequest request) {
  try {
    co_return co_await handle_bridge_request(context_->state, std::move(request));
  } catch (...) {
    log_unexpected(std::current_exception());
  }
  co_return local_fault_response();
}

}  // namespace qiro::bridge
