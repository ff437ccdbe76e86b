#include "bridge/upstream.h"

#include "base/fault.h"
#include "bridge/guards.h"
#include "bridge/keep_alive.h"
#include "net/curl_easy.h"
#include "net/curl_loop.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <utility>

namespace qiro::bridge {

namespace asio = boost::asio;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

// One call to the site, on one event loop. Everything here runs on that loop's thread: libcurl's
// callbacks (from inside the loop's socket actions), the reading coroutine and cancellation.
// The reader sleeps on `bell_`, a one-slot channel rung after every change, and re-checks the
// state each time it wakes; the channel resumes it through the loop, never from inside a libcurl
// callback, so the reader may stop or drop the transfer whenever it runs.
class UpstreamTransfer;
asio::awaitable<std::optional<HttpResponseHead>> wait_upstream_head(UpstreamTransfer& t);
asio::awaitable<BodyPiece> next_upstream_piece(UpstreamTransfer& t);

class UpstreamTransfer final : public CurlLoopTransfer {
 public:
  UpstreamTransfer(asio::io_context& io, BridgeState& state, HttpRequest request)
      : loop_(asio::use_service<CurlLoop>(io)),
        state_(state),
        registry_(state.transfers),
        limits_(state.upstream_limits),
        request_(std::move(request)),
        bell_(io.get_executor(), 1),
        stall_timer_(io) {}

  ~UpstreamTransfer() override { cancel(); }

  UpstreamTransfer(const UpstreamTransfer&) = delete;
  UpstreamTransfer& operator=(const UpstreamTransfer&) = delete;

  // Hands the request to the loop; the error when it could not be.
  std::optional<HttpError> start() {
    easy_handle_.reset(curl_easy_init());
    easy_ = easy_handle_.get();
    if (!easy_) return HttpError{TransportError::Other, "curl_easy_init failed"};
    auto list = setup_easy(easy_,
                           EasyRequest{request_.method, request_.url, request_.headers,
                                       request_.body, limits_.connect_timeout},
                           errbuf_);
    if (!list.ok()) return list.error();
    header_list_ = std::move(list).value();
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &UpstreamTransfer::on_header);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &UpstreamTransfer::on_body);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    // libcurl reads the socket until it is drained, one buffer per receive call (and a poll
    // between two): a larger buffer reads a fast site's burst in fewer calls.
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kUpstreamReadBytes);
    check_reuse(easy_, reuse_);
    if (!loop_.start(easy_, *this)) {
      return HttpError{TransportError::Other, "the transfer could not be started"};
    }
    running_ = true;
    counted_ = true;
    registry_.transfer_started();
    last_data_ = Clock::now();
    watch_stall(last_data_ + limits_.stall_limit);
    return std::nullopt;
  }

  // The coroutines that wait on the transfer await its channel themselves: with a nested
  // coroutine awaited in a condition instead, GCC 12 built frames that crashed on resumption.
  friend asio::awaitable<std::optional<HttpResponseHead>> wait_upstream_head(UpstreamTransfer& t);
  friend asio::awaitable<BodyPiece> next_upstream_piece(UpstreamTransfer& t);

  std::optional<HttpError> error() const { return error_; }

  // What next_upstream_piece answers without waiting; nothing when it would wait.
  std::optional<BodyPiece> ready_piece() {
    if (!queued_.empty()) return take_queued();
    if (cancelled_) return failed_piece();
    if (finished_) return error_ ? failed_piece() : BodyPiece::end();
    return std::nullopt;
  }

  void cancel() override {
    if (cancelled_) return;
    cancelled_ = true;
    queued_ = std::string();
    stop_running();
    end(HttpError{TransportError::Cancelled, "cancelled"});
  }

 private:
  void transfer_done(CURLcode result) override {
    running_ = false;
    if (reuse_.take_refusal(result) && resend()) return;
    if (fault_) {
      // The kind only: the exception's text may quote the answer.
      call_log_sink(state_, fault_line("本机转换：读取网站回复", fault_));
      end(HttpError{TransportError::LocalFault, "the site's answer could not be taken in"});
      return;
    }
    if (result != CURLE_OK) {
      end(curl_error(result, errbuf_));
      return;
    }
    // libcurl ends a transfer whose site closed the connection inside the head without an error.
    if (!head_reader_.complete) {
      end(HttpError{TransportError::Other, "the head of the site's answer was cut off"});
      return;
    }
    end(std::nullopt);
  }

  // Sends the request again on the loop (see ReuseCheck::take_refusal).
  bool resend() {
    errbuf_[0] = '\0';
    if (!loop_.start(easy_, *this)) return false;
    running_ = true;
    return true;
  }

  // Nothing may unwind through libcurl, which calls these: what taking a piece in throws (no
  // memory left) fails the write, which ends the transfer, and is told once it has ended.
  template <typename Take>
  std::size_t guarded(Take&& take) noexcept {
    std::size_t taken = CURL_WRITEFUNC_ERROR;
    run_catching([&] { taken = std::forward<Take>(take)(); },
                 [this](std::exception_ptr f) {
                   if (!fault_) fault_ = std::move(f);
                 });
    return taken;
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* self) {
    auto* t = static_cast<UpstreamTransfer*>(self);
    return t->guarded([&] { return t->take_header_line(std::string_view(data, size * n)); });
  }

  std::size_t take_header_line(std::string_view line) {
    last_data_ = Clock::now();
    if (state_.site_bytes_probe) state_.site_bytes_probe(SiteBytes::head_line, line);
    if (head_reader_.line(line, easy_)) take_head();
    return line.size();
  }

  // The client reads slowly: past the queue's limit the transfer pauses (libcurl keeps the piece
  // and hands it over again on resume) and the site's socket is no longer read. Until the reader
  // took its first piece the limit is whatever is queued: libcurl would otherwise go on reading
  // a fast site's burst, up to the whole queue, before the first bytes could be sent on.
  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* self) {
    auto* t = static_cast<UpstreamTransfer*>(self);
    return t->guarded([&] { return t->take_body(std::string_view(data, size * n)); });
  }

  std::size_t take_body(std::string_view bytes) {
    const Clock::time_point silent_since = last_data_;
    last_data_ = Clock::now();
    // An unasked 101 that libcurl took for the final answer has no blank line before its body.
    if (!head_reader_.complete) {
      if (!head_reader_.body_began(easy_)) return CURL_WRITEFUNC_ERROR;
      take_head();
    }
    const std::size_t limit = taken_ ? kUpstreamQueueBytes : 1;
    if (queued_.size() >= limit) {
      paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (state_.site_bytes_probe) state_.site_bytes_probe(SiteBytes::body, bytes);
    // A second piece before the reader ran means a burst: room for a full queue at once
    // instead of growing (and copying) it step by step.
    if (!queued_.empty() && queued_.capacity() - queued_.size() < bytes.size()) {
      queued_.reserve(kUpstreamQueueBytes + CURL_MAX_WRITE_SIZE);
    }
    queued_.append(bytes);
    // Bytes that only keep the connection alive do not end the site's silence.
    if (!keep_alive_.carries_content(bytes)) last_data_ = silent_since;
    ring();
    return bytes.size();
  }

  void take_head() {
    loop_.sockets().head_arrived(easy_);
    head_ = HttpResponseHead{head_reader_.status, std::move(head_reader_.headers), request_.url};
    keep_alive_ = KeepAliveFilter(is_event_stream(header_value(head_->headers, "content-type")));
    ring();
  }

  // Everything queued, as one piece, so a fast site costs one socket write per wake-up.
  BodyPiece take_queued() {
    BodyPiece piece = BodyPiece::data(std::move(queued_));
    queued_.clear();
    taken_ = true;
    if (paused_ && running_) resume_soon();
    return piece;
  }

  // A paused transfer resumes on the loop's next turn, not while its piece is being taken:
  // resuming hands over at once what libcurl held back (copying it, and reading the socket
  // on), and the taker is about to write the piece it took. The write goes out first.
  void resume_soon() {
    if (resume_posted_) return;
    resume_posted_ = true;
    asio::post(bell_.get_executor(), [alive = std::weak_ptr<int>(alive_), this] {
      if (alive.expired()) return;
      resume_posted_ = false;
      if (!paused_ || !running_) return;
      paused_ = false;
      last_data_ = Clock::now();
      curl_easy_pause(easy_, CURLPAUSE_CONT);
    });
  }

  // A failed piece carries the client's description of the error.
  BodyPiece failed_piece() const {
    BodyPiece piece = BodyPiece::failed();
    piece.bytes = error_ ? error_->detail : std::string("cancelled");
    return piece;
  }

  void stop_running() {
    if (!running_) return;
    running_ = false;
    loop_.stop(easy_, *this);
  }

  void end(std::optional<HttpError> error) {
    if (finished_) return;
    finished_ = true;
    error_ = std::move(error);
    if (counted_) registry_.transfer_ended();
    stall_timer_.cancel();
    ring();
  }

  // The stall limit, checked lazily: one timer wait per limit, however much data comes. A wait
  // that expired cannot be cancelled any more, so the handler holds only a weak reference.
  void watch_stall(Clock::time_point at) {
    stall_timer_.expires_at(at);
    stall_timer_.async_wait([alive = std::weak_ptr<int>(alive_), this](const error_code& ec) {
      if (ec || alive.expired() || finished_) return;
      Clock::time_point now = Clock::now();
      if (paused_) {
        watch_stall(now + limits_.stall_limit);
      } else if (now - last_data_ >= limits_.stall_limit) {
        stop_running();
        end(HttpError{TransportError::Timeout, "no data within the read time-out"});
      } else {
        watch_stall(last_data_ + limits_.stall_limit);
      }
    });
  }

  void ring() { bell_.try_send(error_code{}); }

  CurlLoop& loop_;
  const BridgeState& state_;
  TransferRegistry& registry_;
  UpstreamLimits limits_;
  HttpRequest request_;  // libcurl reads the body from here
  // What the handle's options point at, declared before it so that they outlive it.
  CurlSlist header_list_;
  char errbuf_[CURL_ERROR_SIZE] = {0};
  // This transfer's own handle (see CurlEasy); the destructor takes it off the loop first.
  CurlEasy easy_handle_;
  CURL* easy_ = nullptr;
  ReuseCheck reuse_{&loop_.sockets()};
  HeadReader head_reader_;
  std::optional<HttpResponseHead> head_;
  KeepAliveFilter keep_alive_;
  std::string queued_;
  bool running_ = false;  // the easy handle is in the multi
  bool counted_ = false;  // counted as active in the registry
  bool paused_ = false;
  bool taken_ = false;  // the reader took a piece
  bool resume_posted_ = false;
  bool finished_ = false;
  bool cancelled_ = false;
  std::optional<HttpError> error_;
  // What taking a piece in threw; the transfer ends with it.
  std::exception_ptr fault_;
  Clock::time_point last_data_;
  asio::experimental::channel<void(error_code)> bell_;
  asio::steady_timer stall_timer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// Waits until the head arrived or the transfer ended without one.
asio::awaitable<std::optional<HttpResponseHead>> wait_upstream_head(UpstreamTransfer& t) {
  for (;;) {
    if (t.head_) co_return std::exchange(t.head_, std::nullopt);
    if (t.finished_) co_return std::nullopt;
    auto [ec] = co_await t.bell_.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::nullopt;
  }
}

asio::awaitable<BodyPiece> next_upstream_piece(UpstreamTransfer& t) {
  for (;;) {
    if (auto piece = t.ready_piece()) co_return std::move(*piece);
    auto [ec] = co_await t.bell_.async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec) {
      t.cancel();
      co_return t.failed_piece();
    }
  }
}

void TransferRegistry::set_loops(std::vector<asio::io_context*> loops) {
  std::lock_guard lock(mutex_);
  loops_ = std::move(loops);
}

void TransferRegistry::cancel_all() {
  std::vector<asio::io_context*> loops;
  {
    std::lock_guard lock(mutex_);
    loops = loops_;
  }
  for (asio::io_context* io : loops) {
    asio::post(*io, [io] { asio::use_service<CurlLoop>(*io).cancel_all(); });
  }
}

UpstreamBody::UpstreamBody(std::unique_ptr<UpstreamTransfer> transfer)
    : transfer_(std::move(transfer)) {}

// The transfer's destructor takes it off its loop.
UpstreamBody::~UpstreamBody() = default;

asio::awaitable<BodyPiece> UpstreamBody::next() {
  return next_upstream_piece(*transfer_);
}

std::optional<BodyPiece> UpstreamBody::ready_piece() {
  return transfer_->ready_piece();
}

std::optional<HttpError> UpstreamBody::error() const {
  return transfer_->error();
}

asio::awaitable<UpstreamBody::Whole> UpstreamBody::read_all(std::size_t cap, bool keep_prefix) {
  Whole whole;
  for (;;) {
    BodyPiece piece = co_await next_upstream_piece(*transfer_);
    if (piece.kind == BodyPiece::Kind::end) co_return whole;
    if (piece.kind == BodyPiece::Kind::failed) {
      whole.status = WholeStatus::failed;
      whole.error = transfer_->error();
      co_return whole;
    }
    if (whole.bytes.size() + piece.bytes.size() > cap) {
      transfer_->cancel();
      if (!keep_prefix) {
        whole.status = WholeStatus::too_large;
        whole.bytes.clear();
        co_return whole;
      }
      whole.bytes.append(piece.bytes, 0, cap - whole.bytes.size());
      co_return whole;
    }
    whole.bytes += piece.bytes;
  }
}

asio::awaitable<HttpResult<UpstreamResponse>> open_upstream(std::shared_ptr<BridgeState> state,
                                                            HttpRequest request) {
  auto executor = co_await asio::this_coro::executor;
  auto* loop = executor.target<asio::io_context::executor_type>();
  if (!loop) co_return HttpError{TransportError::Other, "not on an event loop of the bridge"};
  // A client that left while its request was made ready gets nothing sent for it.
  asio::cancellation_state cancel_state = co_await asio::this_coro::cancellation_state;
  if (cancel_state.cancelled() != asio::cancellation_type::none) {
    co_return HttpError{TransportError::Cancelled, "the client left"};
  }
  auto transfer = std::make_unique<UpstreamTransfer>(loop->context(), *state, std::move(request));
  if (std::optional<HttpError> refused = transfer->start()) co_return std::move(*refused);
  auto head = co_await wait_upstream_head(*transfer);
  if (!head && cancel_state.cancelled() != asio::cancellation_type::none) {
    co_return HttpError{TransportError::Cancelled, "the client left"};
  }
  if (!head) co_return transfer->error().value_or(HttpError{TransportError::Other, "no answer"});
  co_return UpstreamResponse{std::move(*head), std::make_unique<UpstreamBody>(std::move(transfer))};
}

TransportFailure transport_failure(const HttpError& error) {
  switch (error.kind) {
    case TransportError::Timeout:
      return TransportFailure::timeout;
    case TransportError::Connect:
      return TransportFailure::connect;
    default:
      return TransportFailure::other;
  }
}

}  // namespace qiro::bridge
