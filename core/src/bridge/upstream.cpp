#include "bridge/upstream.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <condition_variable>
#include <deque>

namespace qiro::bridge {

namespace asio = boost::asio;

// Shared between the transfer thread (producer) and the connection's coroutine (consumer).
// The producer blocks on `space_` while the queue is full; the consumer sleeps on `bell_`, a
// one-slot channel rung after every change, and re-checks the state each time it wakes.
class UpstreamTransfer : public std::enable_shared_from_this<UpstreamTransfer> {
 public:
  explicit UpstreamTransfer(asio::any_io_executor consumer) : bell_(consumer, 1) {}

  void run(const HttpClient& client, HttpRequest request) {
    // The client left while the request waited for a transfer thread: nothing is sent for it.
    if (stop_.stop_requested()) {
      {
        std::lock_guard lock(mutex_);
        finished_ = true;
      }
      ring();
      return;
    }
    request.stop = stop_.get_token();
    HttpStreamHandlers handlers;
    handlers.on_head = [this](const HttpResponseHead& head) { return on_head(head); };
    handlers.on_chunk = [this](std::string_view chunk) { return on_chunk(chunk); };
    auto result = client.send_streaming(request, handlers);
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      if (!result.ok()) error_ = result.error();
    }
    ring();
  }

  void cancel() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
      chunks_.clear();
      queued_ = 0;
    }
    stop_.request_stop();
    space_.notify_all();
    ring();
  }

  bool active() const {
    std::lock_guard lock(mutex_);
    return !finished_;
  }

  // Waits until the head arrived or the transfer ended without one.
  asio::awaitable<std::optional<HttpResponseHead>> wait_head() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (head_) co_return head_;
        if (finished_ || cancelled_) co_return std::nullopt;
      }
      if (!co_await wait_bell()) co_return std::nullopt;
    }
  }

  asio::awaitable<BodyPiece> next() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (!chunks_.empty()) co_return take_queued_locked();
        if (cancelled_) co_return failed_piece_locked();
        if (finished_) co_return error_ ? failed_piece_locked() : BodyPiece::end();
      }
      if (!co_await wait_bell()) {
        cancel();
        BodyPiece piece = BodyPiece::failed();
        piece.bytes = "cancelled";
        co_return piece;
      }
    }
  }

  std::optional<HttpError> error() const {
    std::lock_guard lock(mutex_);
    if (error_) return error_;
    if (cancelled_) return HttpError{TransportError::Cancelled, "cancelled"};
    return std::nullopt;
  }

 private:
  bool on_head(const HttpResponseHead& head) {
    {
      std::lock_guard lock(mutex_);
      if (cancelled_) return false;
      head_ = head;
    }
    ring();
    return true;
  }

  bool on_chunk(std::string_view chunk) {
    {
      std::unique_lock lock(mutex_);
      space_.wait(lock, [&] { return cancelled_ || queued_ < kUpstreamQueueBytes; });
      if (cancelled_) return false;
      chunks_.emplace_back(chunk);
      queued_ += chunk.size();
    }
    ring();
    return true;
  }

  // Everything queued, as one piece, so a fast producer costs one socket write per wake-up.
  BodyPiece take_queued_locked() {
    std::string out = std::move(chunks_.front());
    chunks_.pop_front();
    while (!chunks_.empty()) {
      out += chunks_.front();
      chunks_.pop_front();
    }
    queued_ = 0;
    space_.notify_all();
    return BodyPiece::data(std::move(out));
  }

  // A failed piece carries the client's description of the error.
  BodyPiece failed_piece_locked() const {
    BodyPiece piece = BodyPiece::failed();
    piece.bytes = error_ ? error_->detail : std::string("cancelled");
    return piece;
  }

  void ring() { bell_.try_send(boost::system::error_code{}); }

  asio::awaitable<bool> wait_bell() {
    auto [ec] = co_await bell_.async_receive(asio::as_tuple(asio::use_awaitable));
    co_return !ec;
  }

  mutable std::mutex mutex_;
  std::condition_variable space_;
  std::deque<std::string> chunks_;
  std::size_t queued_ = 0;
  std::optional<HttpResponseHead> head_;
  bool finished_ = false;
  bool cancelled_ = false;
  std::optional<HttpError> error_;
  std::stop_source stop_;
  asio::experimental::concurrent_channel<void(boost::system::error_code)> bell_;
};

void TransferRegistry::add(const std::shared_ptr<UpstreamTransfer>& t) {
  std::lock_guard lock(mutex_);
  std::erase_if(transfers_, [](const auto& w) { return w.expired(); });
  transfers_.push_back(t);
}

void TransferRegistry::cancel_all() {
  std::vector<std::shared_ptr<UpstreamTransfer>> live;
  {
    std::lock_guard lock(mutex_);
    for (auto& w : transfers_) {
      if (auto t = w.lock()) live.push_back(std::move(t));
    }
  }
  for (auto& t : live) t->cancel();
}

std::size_t TransferRegistry::active_count() {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (auto& w : transfers_) {
    if (auto t = w.lock(); t && t->active()) ++n;
  }
  return n;
}

UpstreamBody::UpstreamBody(std::shared_ptr<UpstreamTransfer> transfer)
    : transfer_(std::move(transfer)) {}

UpstreamBody::~UpstreamBody() {
  if (transfer_) transfer_->cancel();
}

asio::awaitable<BodyPiece> UpstreamBody::next() {
  return transfer_->next();
}

std::optional<HttpError> UpstreamBody::error() const {
  return transfer_->error();
}

asio::awaitable<UpstreamBody::Whole> UpstreamBody::read_all(std::size_t cap, bool keep_prefix) {
  Whole whole;
  for (;;) {
    BodyPiece piece = co_await transfer_->next();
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
  auto transfer = std::make_shared<UpstreamTransfer>(co_await asio::this_coro::executor);
  state->transfers.add(transfer);
  asio::post(state->transfer_executor, [state, transfer, request = std::move(request)]() mutable {
    transfer->run(*state->client, std::move(request));
  });
  auto body = std::make_unique<UpstreamBody>(transfer);
  auto head = co_await transfer->wait_head();
  if (!head) {
    auto error = transfer->error();
    co_return error.value_or(HttpError{TransportError::Other, "no answer"});
  }
  co_return UpstreamResponse{std::move(*head), std::move(body)};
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
