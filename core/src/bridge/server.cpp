#include "bridge/server.h"

#include "base/log.h"
#include "bridge/bridge_state.h"
#include "bridge/error_replies.h"
#include "bridge/event_loops.h"
#include "bridge/guards.h"
#include "bridge/handler.h"
#include "net/url_rules.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffer_traits.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <optional>
#include <string>
#include <vector>

namespace qiro::bridge {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kHeaderLimit = 64 * 1024;
// Descriptors kept free for the rest of the process.
constexpr std::size_t kReservedDescriptors = 64;
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);
// How long a hard stop waits for the connections to end before the loops are stopped anyway.
constexpr auto kHardStopWait = std::chrono::seconds(10);

// An event-stream comment, which every reader skips: sent once to a client that shut its
// sending side, it tells a closed client (which answers with a reset) from a half-closed one.
constexpr std::string_view kChunkedComment = "3\r\n:\n\n\r\n";
// Before the reply's head any interim answer may come; this one serves the same purpose there.
constexpr std::string_view kInterim = "HTTP/1.1 100 Continue\r\n\r\n";

struct Connection {
  explicit Connection(tcp::socket s)
      : socket(std::move(s)), probe_timer(socket.get_executor()), timer(socket.get_executor()) {}
  tcp::socket socket;
  beast::flat_buffer buffer;
  // The watch on the client while its answer is made (see start_watch): `leave` cancels the
  // serving coroutine's pending operation when the client is gone, `watch_stop` ends the watch's
  // own wait once the answer is there.
  asio::cancellation_signal leave;
  asio::cancellation_signal watch_stop;
  asio::steady_timer probe_timer;
  unsigned watch_round = 0;  // tells a stopped watch's late completion from the current one
  bool watching = false;
  bool left = false;
  // Waiting for the head of the next request, and since when: such a connection may be closed
  // to make room. Read from the accepting loop.
  std::atomic<bool> idle{false};
  std::atomic<Clock::rep> idle_since{0};
  // One lazy timer per connection: moving the deadline costs no timer operation.
  asio::steady_timer timer;
  Clock::time_point deadline = Clock::time_point::max();
  bool timer_running = false;
  bool timer_rearm = false;
  bool cut = false;                  // a time limit passed or room was made: the socket was closed
  std::atomic<bool> evicted{false};  // chosen to make room (accepting loop)
  bool closed = false;               // the serving coroutine has ended
  bool peer_eof = false;             // the client shut its sending side
  bool probed = false;               // the comment went out
  bool writing = false;              // a body write is under way
  bool head_sent = false;            // the reply's head went out
  bool http11 = false;               // the request was HTTP/1.1: interim answers are allowed
  bool event_stream = false;         // the body being sent is an event stream (chunked)
  bool at_event_end = false;         // what went out so far ends with a whole event
};

bool ends_event(std::string_view bytes) {
  return bytes.ends_with("\n\n") || bytes.ends_with("\r\n\r\n") || bytes.ends_with("\r\r");
}

// Bytes written but not yet acknowledged by the client.
std::size_t unsent_bytes(int fd) {
  int queued = 0;
  if (::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0) return static_cast<std::size_t>(queued);
  return 0;
}

// True once the client's side is gone for good (reset), as opposed to only shut for sending.
bool peer_reset(tcp::socket& socket) {
  int fd = socket.native_handle();
  if (fd < 0) return true;
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0) {
    return info.tcpi_state == TCP_CLOSE;
  }
  return false;
}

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

// Accept failures that pass (out of descriptors or memory for a moment).
bool is_transient_accept_error(const error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == asio::error::connection_reset || ec == asio::error::interrupted ||
         ec == asio::error::try_again;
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

// Pieces of a streamed body, written as they come; false when the body or the socket failed.
asio::awaitable<bool> pump_body(Connection& c, BodyStream& stream, bool chunked) {
  for (;;) {
    BodyPiece piece = co_await stream.next();
    if (piece.kind == BodyPiece::Kind::failed) co_return false;
    error_code ec;
    c.writing = true;
    if (piece.kind == BodyPiece::Kind::end) {
      if (!chunked) co_return false;  // close-delimited: the end is the close
      std::tie(ec, std::ignore) = co_await asio::async_write(c.socket, http::make_chunk_last(),
                                                             asio::as_tuple(asio::use_awaitable));
      c.writing = false;
      co_return !ec;
    }
    if (piece.bytes.empty()) {
      c.writing = false;
      continue;
    }
    if (chunked) {
      std::tie(ec, std::ignore) =
          co_await asio::async_write(c.socket, http::make_chunk(asio::buffer(piece.bytes)),
                                     WholeWrites{}, asio::as_tuple(asio::use_awaitable));
    } else {
      std::tie(ec, std::ignore) = co_await asio::async_write(
          c.socket, asio::buffer(piece.bytes), WholeWrites{}, asio::as_tuple(asio::use_awaitable));
    }
    c.writing = false;
    c.at_event_end = ends_event(piece.bytes);
    if (ec) co_return false;
  }
}

// Sends bytes that change nothing for the client, once, when they fit between what the reply
// writes: an interim answer before the reply's head, a comment between two events of an event
// stream. False when the client is gone.
bool probe(Connection& c) {
  if (c.probed || c.writing) return true;
  std::string_view bytes;
  if (!c.head_sent) {
    if (!c.http11) return true;
    bytes = kInterim;
  } else if (c.event_stream && c.at_event_end) {
    bytes = kChunkedComment;
  } else {
    return true;
  }
  if (unsent_bytes(c.socket.native_handle()) != 0) return true;
  c.probed = true;
  error_code ec;
  c.socket.write_some(asio::buffer(bytes), ec);
  return !ec;
}

// One look at a client that shut its sending side: nothing when it is gone, else how long to
// wait before the next look (short again right after a probe went out).
std::optional<std::chrono::milliseconds> look_at_peer(Connection& c,
                                                      std::chrono::milliseconds wait) {
  if (peer_reset(c.socket)) return std::nullopt;
  bool probed_before = c.probed;
  if (!probe(c)) return std::nullopt;
  if (c.probed && !probed_before) return std::chrono::milliseconds(1);
  return wait;
}

// The looks at a quiet client grow sparser, up to one a second.
std::chrono::milliseconds later_look(std::chrono::milliseconds wait) {
  return std::min(wait * 4, std::chrono::milliseconds(1000));
}

// Finishes when the client is gone, while the answer is made or its body streams. Bytes of a
// pipelined next request are kept in the connection's buffer. A client that only shut its sending
// side is not gone: it gets the rest of the answer.
asio::awaitable<void> watch_peer(Connection& c) {
  while (!c.peer_eof) {
    auto [ec, n] = co_await c.socket.async_read_some(c.buffer.prepare(4096),
                                                     asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) {
      c.peer_eof = true;
      break;
    }
    if (ec) co_return;
    c.buffer.commit(n);
  }
  asio::steady_timer pause(c.socket.get_executor());
  auto wait = std::chrono::milliseconds(1);
  for (;;) {
    std::optional<std::chrono::milliseconds> next = look_at_peer(c, wait);
    if (!next) co_return;
    pause.expires_after(*next);
    auto [ec] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    wait = later_look(*next);
  }
}

// The watch on the client while its answer is made, as callbacks rather than a coroutine raced
// against the answer: it runs for every request, and racing two coroutines cost more than the
// rest of the bridge's own work on a short request. It only waits for readiness and reads
// synchronously when woken, so stopping it never leaves read bytes in flight: bytes of a
// pipelined next request go straight to the connection's buffer. A client that is gone (an
// error or a reset, not a half-close) cancels the serving coroutine's pending operation.
void client_left(const std::shared_ptr<Connection>& c) {
  c->watching = false;
  c->left = true;
  c->leave.emit(asio::cancellation_type::terminal);
}

void probe_after(const std::shared_ptr<Connection>& c, std::chrono::milliseconds wait);

void probe_now(const std::shared_ptr<Connection>& c, std::chrono::milliseconds wait) {
  std::optional<std::chrono::milliseconds> next = look_at_peer(*c, wait);
  if (!next) return client_left(c);
  probe_after(c, *next);
}

void probe_after(const std::shared_ptr<Connection>& c, std::chrono::milliseconds wait) {
  c->probe_timer.expires_after(wait);
  c->probe_timer.async_wait(asio::bind_cancellation_slot(
      c->watch_stop.slot(), [c, wait, round = c->watch_round](const error_code& ec) {
        if (ec || !c->watching || round != c->watch_round) return;
        probe_now(c, later_look(wait));
      }));
}

void wait_readable(const std::shared_ptr<Connection>& c) {
  c->socket.async_wait(tcp::socket::wait_read,
                       asio::bind_cancellation_slot(
                           c->watch_stop.slot(), [c, round = c->watch_round](const error_code& ec) {
                             if (!c->watching || round != c->watch_round) return;
                             if (ec) return client_left(c);
                             auto space = c->buffer.prepare(4096);
                             ssize_t n = ::recv(c->socket.native_handle(), space.data(),
                                                space.size(), MSG_DONTWAIT);
                             if (n > 0) {
                               c->buffer.commit(static_cast<std::size_t>(n));
                             } else if (n == 0) {
                               c->peer_eof = true;
                               return probe_now(c, std::chrono::milliseconds(1));
                             } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                               return client_left(c);
                             }
                             wait_readable(c);
                           }));
}

void start_watch(const std::shared_ptr<Connection>& c) {
  c->watching = true;
  ++c->watch_round;
  if (c->peer_eof) return probe_now(c, std::chrono::milliseconds(1));
  wait_readable(c);
}

void stop_watch(Connection& c) {
  if (!c.watching) return;
  c.watching = false;
  c.watch_stop.emit(asio::cancellation_type::terminal);
}

// Writes the reply; false when the connection cannot carry another request.
asio::awaitable<bool> write_reply(Connection& c, BridgeReply reply, bool keep_alive,
                                  bool head_request, unsigned version) {
  using namespace asio::experimental::awaitable_operators;
  bool no_body = head_request || has_no_body(reply.status);
  error_code ec;
  if (!reply.stream && !no_body) {
    // Head and body leave in one write.
    http::response<http::string_body> res(reply_header(reply, keep_alive));
    res.body() = std::move(reply.body);
    res.content_length(res.body().size());
    std::tie(ec, std::ignore) =
        co_await http::async_write(c.socket, res, asio::as_tuple(asio::use_awaitable));
    co_return !ec && keep_alive;
  }
  if (!reply.stream || no_body) {
    // The length of a streamed body is not known; a HEAD answer then names none.
    http::response<http::empty_body> res(reply_header(reply, keep_alive));
    if (!has_no_body(reply.status) && !reply.stream) res.content_length(reply.body.size());
    http::response_serializer<http::empty_body> sr(res);
    std::tie(ec, std::ignore) =
        co_await http::async_write_header(c.socket, sr, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return false;
    if (!no_body && !reply.body.empty()) {
      std::tie(ec, std::ignore) = co_await asio::async_write(c.socket, asio::buffer(reply.body),
                                                             asio::as_tuple(asio::use_awaitable));
    }
    co_return !ec && keep_alive;
  }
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
  c.head_sent = true;
  const std::string* type = find_request_header(reply.headers, "content-type");
  c.event_stream = chunked && type && is_event_stream(*type);
  c.at_event_end = false;
  // What the body already holds leaves with the head: a short answer costs one write. Taking a
  // piece may let the source make the next one, so a few are taken.
  std::vector<BodyPiece> ready;
  bool ends = false;
  bool failed = false;
  for (int pulls = 0; pulls < 3 && !ends && !failed; ++pulls) {
    std::optional<BodyPiece> piece = reply.stream->ready_piece();
    if (!piece) break;
    ends = piece->kind == BodyPiece::Kind::end;
    failed = piece->kind == BodyPiece::Kind::failed;
    if (piece->kind == BodyPiece::Kind::data && !piece->bytes.empty()) {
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
  std::tie(ec, std::ignore) = co_await asio::async_write(c.socket, frame, WholeWrites{},
                                                         asio::as_tuple(asio::use_awaitable));
  if (ec || failed) co_return false;
  // Without chunks the end of the body is the close.
  if (ends) co_return chunked&& keep_alive;
  if (!ready.empty()) c.at_event_end = ends_event(ready.back().bytes);
  auto result = co_await (pump_body(c, *reply.stream, chunked) || watch_peer(c));
  co_return result.index() == 0 && std::get<0>(result) && keep_alive;
}

}  // namespace

std::size_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return std::size_t{1} << 20;
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t connection_cap(std::size_t descriptor_limit) {
  std::size_t usable =
      descriptor_limit > kReservedDescriptors ? descriptor_limit - kReservedDescriptors : 0;
  // Each client connection may hold a connection to the site as well.
  return std::max<std::size_t>(8, usable / 2);
}

namespace {

BridgeLimits with_cap(BridgeLimits limits) {
  if (limits.max_connections == 0) {
    limits.max_connections = connection_cap(raise_descriptor_limit());
  }
  return limits;
}

}  // namespace

// The watch on the client for one answer; it ends with the answer, however that ends.
class WatchGuard {
 public:
  explicit WatchGuard(const std::shared_ptr<Connection>& c) : c_(*c) { start_watch(c); }
  ~WatchGuard() { stop(); }
  WatchGuard(const WatchGuard&) = delete;
  WatchGuard& operator=(const WatchGuard&) = delete;
  void stop() { stop_watch(c_); }

 private:
  Connection& c_;
};

class BridgeServer : public std::enable_shared_from_this<BridgeServer> {
 public:
  // The acceptor runs on the first of `loops`; `notify` is where on_died is called (never a
  // loop of the bridge, so that the callback may drop the bridge).
  BridgeServer(EventLoops& loops, asio::any_io_executor notify, tcp::acceptor acceptor,
               std::uint16_t port, std::shared_ptr<BridgeState> state, BridgeLimits limits,
               std::function<void(std::string)> on_died)
      : limits_(with_cap(limits)),
        loops_(loops),
        notify_(std::move(notify)),
        acceptor_(std::move(acceptor)),
        port_(port),
        state_(std::move(state)),
        cpu_pool_(std::make_unique<asio::thread_pool>(kCpuThreads)),
        on_died_(std::move(on_died)) {
    state_->cpu_executor = cpu_pool_->get_executor();
  }

  ~BridgeServer() { cpu_pool_->join(); }

  std::uint16_t port() const { return port_; }
  BridgeState& state() { return *state_; }

  void run() {
    task_started();
    asio::co_spawn(acceptor_->get_executor(), accept_loop(),
                   [self = shared_from_this()](std::exception_ptr e) {
                     if (e) self->died("accept loop threw");
                     self->task_done();
                   });
  }

  void stop() {
    if (stopping_.exchange(true)) return;
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(mutex_);
      on_died_ = nullptr;
      for (auto& w : connections_) {
        if (auto c = w.lock()) open.push_back(std::move(c));
      }
    }
    asio::post(acceptor_->get_executor(), [self = shared_from_this()] {
      error_code ec;
      self->acceptor_->close(ec);
    });
    for (auto& c : open) {
      asio::post(c->socket.get_executor(), [c] {
        error_code ec;
        if (c->idle) c->socket.cancel(ec);
      });
    }
  }

  bool wait_stopped(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return idle_cv_.wait_for(lock, timeout, [&] { return tasks_ == 0; });
  }

  // The hard stop: every transfer is cancelled and every connection closed, whatever it does.
  void abort() {
    stop();
    state_->transfers.cancel_all();
    std::vector<std::shared_ptr<Connection>> open;
    {
      std::lock_guard lock(mutex_);
      for (auto& w : connections_) {
        if (auto c = w.lock()) open.push_back(std::move(c));
      }
    }
    for (auto& c : open) {
      asio::post(c->socket.get_executor(), [c] {
        c->cut = true;
        error_code ec;
        c->socket.close(ec);
      });
    }
  }

  // Once the loops are joined: the acceptor goes before the loop it belongs to, and the CPU
  // pool's last tasks end before the loops they hand their results to are freed.
  void release_io() {
    acceptor_.reset();
    cpu_pool_->join();
  }

 private:
  void task_started() {
    std::lock_guard lock(mutex_);
    ++tasks_;
  }

  void task_done() {
    std::lock_guard lock(mutex_);
    if (--tasks_ == 0) idle_cv_.notify_all();
  }

  void died(const std::string& reason) {
    std::function<void(std::string)> callback;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      callback = std::move(on_died_);
      on_died_ = nullptr;
    }
    error_code ec;
    acceptor_->close(ec);
    if (callback)
      asio::post(notify_, [callback = std::move(callback), reason] { callback(reason); });
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      // Each connection lives on a loop of its own choosing, in turn.
      auto [ec, socket] =
          co_await acceptor_->async_accept(loops_.next(), asio::as_tuple(asio::use_awaitable));
      if (stopping_) co_return;
      if (ec) {
        if (!is_transient_accept_error(ec)) {
          died(ec.message());
          co_return;
        }
        asio::steady_timer pause(acceptor_->get_executor(), kAcceptRetryDelay);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      spawn_connection(std::move(socket));
    }
  }

  // At the cap, the connection that has waited longest for a request head makes room; when
  // every connection is busy with a request, the newcomer is closed. The info route thus keeps
  // answering however many clients stall.
  bool make_room() {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [](const auto& w) { return w.expired(); });
    if (connections_.size() < limits_.max_connections) return true;
    std::shared_ptr<Connection> oldest;
    for (const auto& w : connections_) {
      auto c = w.lock();
      if (!c || !c->idle || c->evicted) continue;
      if (!oldest || c->idle_since < oldest->idle_since) oldest = std::move(c);
    }
    if (!oldest) return false;
    oldest->evicted = true;
    asio::post(oldest->socket.get_executor(), [oldest] {
      oldest->cut = true;
      error_code ec;
      oldest->socket.close(ec);
    });
    return true;
  }

  void spawn_connection(tcp::socket socket) {
    if (!make_room()) {
      error_code ec;
      socket.close(ec);
      return;
    }
    // Heads and chunks go out as separate small writes; without this each would wait for the
    // client's delayed acknowledgement.
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto c = std::make_shared<Connection>(std::move(socket));
    // Until its loop starts serving it, the newcomer waits for its first head like an idle one.
    c->idle_since = Clock::now().time_since_epoch().count();
    c->idle = true;
    {
      std::lock_guard lock(mutex_);
      connections_.push_back(c);
    }
    task_started();
    // The watch on the client cancels what the coroutine waits for when the client leaves.
    asio::co_spawn(c->socket.get_executor(), serve(c),
                   asio::bind_cancellation_slot(
                       c->leave.slot(),
                       [self = shared_from_this()](std::exception_ptr) { self->task_done(); }));
  }

  asio::awaitable<void> serve(std::shared_ptr<Connection> c) {
    bool first = true;
    while (!stopping_ && !c->cut) {
      if (!co_await serve_one(c, first)) break;
      first = false;
    }
    c->closed = true;
    error_code ec;
    c->timer.cancel();
    c->socket.shutdown(tcp::socket::shutdown_send, ec);
    c->socket.close(ec);
  }

  // The deadline of the phase under way; passing it closes the connection.
  void set_deadline(const std::shared_ptr<Connection>& c, std::chrono::milliseconds limit) {
    c->deadline = Clock::now() + limit;
    if (!c->timer_running) {
      run_timer(c);
    } else if (c->timer.expiry() > c->deadline) {
      c->timer_rearm = true;
      c->timer.cancel();
    }
  }

  static void clear_deadline(Connection& c) { c.deadline = Clock::time_point::max(); }

  void run_timer(const std::shared_ptr<Connection>& c) {
    c->timer_running = true;
    c->timer.expires_at(c->deadline);
    c->timer.async_wait([this, c](error_code ec) {
      c->timer_running = false;
      if (c->closed) return;
      if (ec) {
        if (c->timer_rearm) {
          c->timer_rearm = false;
          run_timer(c);
        }
        return;
      }
      if (c->deadline == Clock::time_point::max()) return;
      if (Clock::now() >= c->deadline) {
        c->cut = true;
        error_code ignored;
        c->socket.close(ignored);
        return;
      }
      run_timer(c);
    });
  }

  // One request and its reply; false when the connection is done.
  asio::awaitable<bool> serve_one(std::shared_ptr<Connection> cp, bool first) {
    Connection& c = *cp;
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(kMaxRequestBody);
    c.idle_since = Clock::now().time_since_epoch().count();
    c.idle = true;
    // A kept-alive connection's wait for its next request includes that request's head.
    set_deadline(cp, first ? limits_.header_timeout : limits_.idle_timeout);
    auto [ec, n] = co_await http::async_read_header(c.socket, c.buffer, parser,
                                                    asio::as_tuple(asio::use_awaitable));
    c.idle = false;
    if (c.cut) co_return false;
    auto& message = parser.get();
    HeaderList headers = header_list(message);
    unsigned version = message.version();
    bool head_request = message.method() == http::verb::head;

    if (ec == http::error::body_limit) {
      co_await write_reply(c, check_caller(headers).value_or(too_large_request()), false,
                           head_request, version);
      co_return false;
    }
    if (ec) {
      if (!is_disconnect(ec)) co_await write_reply(c, malformed_request(), false, false, 11);
      co_return false;
    }
    if (auto refused = check_caller(headers)) {
      co_await write_reply(c, std::move(*refused), false, head_request, version);
      co_return false;
    }
    if (auto refused = check_transfer_coding(message)) {
      co_await write_reply(c, std::move(*refused), false, head_request, version);
      co_return false;
    }
    if (beast::iequals(message[http::field::expect], "100-continue")) {
      std::tie(ec, std::ignore) = co_await asio::async_write(c.socket, asio::buffer(kInterim),
                                                             asio::as_tuple(asio::use_awaitable));
      if (ec) co_return false;
    }
    // Each read of the body must make progress within the body time limit.
    while (!parser.is_done()) {
      set_deadline(cp, limits_.body_timeout);
      std::tie(ec, n) = co_await http::async_read_some(c.socket, c.buffer, parser,
                                                       asio::as_tuple(asio::use_awaitable));
      if (c.cut) co_return false;
      if (ec == http::error::body_limit) {
        co_await write_reply(c, too_large_request(), false, head_request, version);
        co_return false;
      }
      if (ec) {
        // A client that went away gets nothing; a broken body gets 400.
        if (!is_disconnect(ec)) {
          co_await write_reply(c, malformed_request(), false, false, version);
        }
        co_return false;
      }
    }
    clear_deadline(c);

    bool keep_alive = message.keep_alive() && !stopping_;
    BridgeRequest request{std::string(message.method_string()), std::string(message.target()),
                          std::move(headers), std::move(message.body())};
    c.head_sent = c.probed = false;
    c.http11 = version >= 11;
    BridgeReply reply;
    if (is_info_route(request.method, request.target)) {
      reply = bridge_info(*state_);
    } else {
      // A client that leaves while its answer is made cancels it, and its transfer, at once.
      WatchGuard watch(cp);
      auto answering = answer(std::move(request));
      reply = co_await std::move(answering);
      watch.stop();
      if (c.left) co_return false;
    }
    bool again = co_await write_reply(c, std::move(reply), keep_alive, head_request, version);
    // A client that shut its sending side got its answer; nothing follows it.
    co_return again && !c.peer_eof;
  }

  asio::awaitable<BridgeReply> answer(BridgeRequest request) {
    try {
      co_return co_await handle_bridge_request(state_, std::move(request));
    } catch (const std::exception&) {
    }
    co_return error_envelope_response(502, "网站的回复转不回来。", "server_error");
  }

  BridgeLimits limits_;
  EventLoops& loops_;
  asio::any_io_executor notify_;
  std::optional<tcp::acceptor> acceptor_;
  std::uint16_t port_;
  std::shared_ptr<BridgeState> state_;
  // Converts large request bodies off the I/O threads.
  static constexpr unsigned kCpuThreads = 2;
  std::unique_ptr<asio::thread_pool> cpu_pool_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable idle_cv_;
  int tasks_ = 0;
  std::vector<std::weak_ptr<Connection>> connections_;
  std::function<void(std::string)> on_died_;
};

std::vector<std::uint16_t> default_bridge_ports(bool sandbox) {
  if (sandbox) return {0};
  return {std::begin(kDefaultBridgePorts), std::end(kDefaultBridgePorts)};
}

std::vector<std::uint16_t> port_order(const std::vector<std::uint16_t>& candidates,
                                      std::optional<std::uint16_t> preferred) {
  std::vector<std::uint16_t> out;
  if (preferred) out.push_back(*preferred);
  for (auto p : candidates) {
    if (!preferred || p != *preferred) out.push_back(p);
  }
  return out;
}

std::string bridge_url(std::uint16_t port) {
  return "http://127.0.0.1:" + std::to_string(port) + "/v1";
}

Result<std::string> bridge_upstream(std::string_view site_origin) {
  std::string upstream = trim_trailing_slashes(site_origin);
  // The scheme must be written in lower case, and the parsed URL must pass the address rule.
  bool scheme_ok = upstream.starts_with("https://") || upstream.starts_with("http://");
  if (!scheme_ok || !is_allowed_site_url(upstream)) {
    return app_error(code::kInvalidInput, "转换服务的上游地址无效。");
  }
  return upstream;
}

namespace {

std::function<void(std::string)> log_function(const BridgeConfig& config) {
  if (config.log_sink) return config.log_sink;
  return [home = config.log_home](std::string line) { append_log(home, line); };
}

struct Bound {
  tcp::acceptor acceptor;
  std::uint16_t port;
};

Result<Bound> bind_first_free(asio::any_io_executor executor,
                              const std::vector<std::uint16_t>& ports) {
  std::string last_error;
  for (std::uint16_t port : ports) {
    tcp::acceptor acceptor(executor);
    error_code ec;
    acceptor.open(tcp::v4(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) acceptor.listen(128, ec);
    if (ec) {
      last_error = ec.message();
      continue;
    }
    auto local = acceptor.local_endpoint(ec);
    std::uint16_t bound = ec ? port : local.port();
    return Bound{std::move(acceptor), bound};
  }
  return app_error_owned(code::kIo,
                         "转换服务没有启动起来：本机的端口都被占用了（" + last_error + "）。");
}

}  // namespace

Result<BridgeHandle> start_bridge_server(const BridgeConfig& config,
                                         std::function<void(std::string)> on_died) {
  QIRO_ASSIGN(std::string upstream, bridge_upstream(config.site_origin));
  if (!config.executor) {
    return app_error(code::kIo, "转换服务没有启动起来（没有可用的执行器）。");
  }
  auto log = log_function(config);

  auto state = std::make_shared<BridgeState>();
  state->upstream = std::move(upstream);
  state->version = config.version;
  state->log_sink = log;
  auto loops = std::make_unique<EventLoops>(config.event_loops);
  state->transfers.set_loops(loops->all());

  auto bound = bind_first_free(loops->at(0).get_executor(),
                               port_order(config.candidate_ports, config.preferred_port));
  if (!bound.ok()) return std::move(bound).error();
  auto server = std::make_shared<BridgeServer>(*loops, config.executor, std::move(bound->acceptor),
                                               bound->port, std::move(state), config.limits,
                                               std::move(on_died));
  server->run();
  log("本机转换服务已启动，端口 " + std::to_string(server->port()));
  return BridgeHandle(std::move(server), std::move(loops));
}

BridgeHandle::BridgeHandle(std::shared_ptr<BridgeServer> server, std::unique_ptr<EventLoops> loops)
    : server_(std::move(server)), loops_(std::move(loops)) {}

BridgeHandle::BridgeHandle() = default;
BridgeHandle::BridgeHandle(BridgeHandle&&) noexcept = default;

BridgeHandle::~BridgeHandle() {
  shut_down();
}

BridgeHandle& BridgeHandle::operator=(BridgeHandle&& other) noexcept {
  if (this != &other) {
    shut_down();
    server_ = std::move(other.server_);
    loops_ = std::move(other.loops_);
  }
  return *this;
}

void BridgeHandle::shut_down() {
  if (!server_) return;
  server_->abort();
  server_->wait_stopped(kHardStopWait);
  loops_->stop_and_join();
  // Nothing runs any more; what the loops still hold is freed with them.
  server_->release_io();
  loops_.reset();
  server_.reset();
}

std::uint16_t BridgeHandle::port() const {
  return server_ ? server_->port() : 0;
}

void BridgeHandle::stop() {
  if (server_) server_->stop();
}

bool BridgeHandle::wait_stopped(std::chrono::milliseconds timeout) {
  return !server_ || server_->wait_stopped(timeout);
}

void BridgeHandle::abort_transfers() {
  if (server_) server_->state().transfers.cancel_all();
}

std::size_t BridgeHandle::active_transfers() const {
  return server_ ? server_->state().transfers.active_count() : 0;
}

BridgeSlot::~BridgeSlot() {
  std::lock_guard lock(mutex_);
  handle_.reset();
}

Result<std::string> BridgeSlot::start(const BridgeConfig& config) {
  std::lock_guard lock(mutex_);
  if (handle_) return handle_->url();
  std::uint64_t generation = ++generation_;
  auto log = log_function(config);
  auto started = start_bridge_server(config, [this, generation, log](std::string reason) {
    server_died(generation, reason, log);
  });
  if (!started.ok()) return std::move(started).error();
  handle_.emplace(std::move(started).value());
  port_.store(handle_->port());
  return handle_->url();
}

void BridgeSlot::set_on_stopped(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  on_stopped_ = std::move(callback);
}

void BridgeSlot::server_died(std::uint64_t generation, const std::string& reason,
                             const std::function<void(std::string)>& log) {
  std::function<void()> callback;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || !handle_) return;
    handle_.reset();
    port_.store(0);
    callback = on_stopped_;
  }
  log("本机转换服务意外停止了（" + reason + "）");
  if (callback) callback();
}

void BridgeSlot::shutdown(std::chrono::milliseconds grace) {
  std::optional<BridgeHandle> handle;
  {
    std::lock_guard lock(mutex_);
    handle.swap(handle_);
    ++generation_;
  }
  if (!handle) return;
  handle->stop();
  if (!handle->wait_stopped(grace)) {
    handle->abort_transfers();
    handle->wait_stopped(grace);
  }
}

}  // namespace qiro::bridge
