/*
 * Tells whether an HTTP client is still there while its answer is pending. While the client's
 * sending side is open, its bytes are read into the buffer and kept, and a read error means it
 * left. After EOF the socket is probed instead: a TCP reset ends the watch, and heartbeats are
 * written so that a closed client answers with a reset. watch_peer does this as a coroutine.
 * AnswerWatch does it with callbacks that carry the round of their start, marks the io closed once
 * the client is lost, and emits the leave signal.
 */
#include "bridge/peer_watch.h"

#include "platform/socket.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace qiro::bridge {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// An event-stream comment, which every reader skips, as one chunk.
constexpr std::string_view kChunkedComment = "3\r\n:\n\n\r\n";

constexpr auto kFirstLook = std::chrono::milliseconds(1);
// Between two heartbeats to a client that shut its sending side.
constexpr auto kHeartbeatEvery = std::chrono::seconds(1);
constexpr std::size_t kReadAhead = 4096;

// Sends a heartbeat when the framing allows one now and nothing is left unsent. Nothing when
// none could go; else whether the client is still there as far as the write can tell.
std::optional<bool> send_heartbeat(ClientIo& io, Clock::time_point now) {
  // A heartbeat written while the answer is being sent would land among its bytes.
  if (io.current_phase() == Phase::sending) return std::nullopt;
  std::string_view bytes;
  switch (io.heartbeat) {
    case HeartbeatSlot::none:
      return std::nullopt;
    case HeartbeatSlot::interim:
      bytes = kInterimAnswer;
      break;
    case HeartbeatSlot::comment:
      bytes = kChunkedComment;
      break;
  }
  // Bytes the peer has not yet acknowledged mean an earlier write is still under way, so nothing
  // is added on top of them.
  if (unacknowledged_bytes(io.socket.native_handle()) != 0) return std::nullopt;
  io.heartbeat_sent(now);
  error_code ec;
  io.socket.write_some(asio::buffer(bytes), ec);
  // would_block counts as present, because the send buffer is full, not closed.
  return !ec || ec == asio::error::would_block;
}

}  // namespace

std::optional<std::chrono::milliseconds> look_at_peer(ClientIo& io,
                                                      std::chrono::milliseconds wait) {
  if (tcp_peer_reset(io.socket.native_handle())) return std::nullopt;
  Clock::time_point now = Clock::now();
  // The last moment the client was known to be there.
  Clock::time_point asked = std::max(io.peer_eof_at(), io.last_heartbeat());
  // It is due when no heartbeat has gone since the client shut its sending side, or when a second
  // has passed since the later of the two.
  bool due = io.last_heartbeat() < io.peer_eof_at() || now - asked >= kHeartbeatEvery;
  if (due) {
    if (std::optional<bool> there = send_heartbeat(io, now)) {
      if (!*there) return std::nullopt;
      // A closed client's reset follows at once.
      return kFirstLook;
    }
  }
  // Once asked is unanswerable_grace or more in the past, the client counts as gone even though no
  // reset was seen.
  if (now - asked >= io.unanswerable_grace()) return std::nullopt;
  return wait;
}

std::chrono::milliseconds later_look(std::chrono::milliseconds wait) {
  // The waits grow from 1 ms to 4, 16, 64 and 256 ms, then stay at the 1000 ms cap.
  return std::min(wait * 4, std::chrono::milliseconds(1000));
}

asio::awaitable<void> watch_peer(ClientIo& io) {
  // Bytes read before EOF stay committed in the buffer, and any error other than EOF ends the
  // watch without probing.
  while (!io.peer_eof()) {
    auto [ec, n] = co_await io.socket.async_read_some(io.buffer.prepare(kReadAhead),
                                                      asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof) {
      io.peer_shut_sending();
      break;
    }
    if (ec) co_return;
    io.buffer.commit(n);
  }
  asio::steady_timer pause(io.socket.get_executor());
  auto wait = kFirstLook;
  // This loop probes until look_at_peer reports the client gone or the timer wait fails, for
  // example when it is cancelled.
  for (;;) {
    std::optional<std::chrono::milliseconds> next = look_at_peer(io, wait);
    if (!next) co_return;
    pause.expires_after(*next);
    auto [ec] = co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    wait = later_look(*next);
  }
}

AnswerWatch::AnswerWatch(ClientIo& io, asio::cancellation_signal& leave)
    : io_(io), leave_(leave), look_timer_(io.socket.get_executor()) {}

void AnswerWatch::start(const std::shared_ptr<void>& owner) {
  active_ = true;
  ++round_;
  // After EOF no read can report the client leaving, so probing starts at once.
  if (io_.peer_eof()) return look_now(owner, kFirstLook);
  wait_readable(owner);
}

void AnswerWatch::stop() {
  if (!active_) return;
  active_ = false;
  // The terminal signal cancels the pending timer or readable wait bound to stop_'s slot.
  stop_.emit(asio::cancellation_type::terminal);
}

void AnswerWatch::client_left() {
  active_ = false;
  io_.mark_closed();
  leave_.emit(asio::cancellation_type::terminal);
}

void AnswerWatch::look_now(std::shared_ptr<void> owner, std::chrono::milliseconds wait) {
  std::optional<std::chrono::milliseconds> next = look_at_peer(io_, wait);
  if (!next) return client_left();
  look_after(std::move(owner), *next);
}

void AnswerWatch::look_after(std::shared_ptr<void> owner, std::chrono::milliseconds wait) {
  look_timer_.expires_after(wait);
  look_timer_.async_wait(asio::bind_cancellation_slot(
      stop_.slot(), [this, owner = std::move(owner), wait, round = round_](const error_code& ec) {
        if (ec || !current(round)) return;
        look_now(owner, later_look(wait));
      }));
}

void AnswerWatch::wait_readable(std::shared_ptr<void> owner) {
  io_.socket.async_wait(
      tcp::socket::wait_read,
      asio::bind_cancellation_slot(
          stop_.slot(), [this, owner = std::move(owner), round = round_](const error_code& ec) {
            if (!current(round)) return;
            if (ec) return client_left();
            error_code read_ec;
            // Readable does not guarantee data: would_block, try_again or interrupted simply lead
            // to another wait.
            std::size_t n = io_.socket.read_some(io_.buffer.prepare(kReadAhead), read_ec);
            if (!read_ec) {
              io_.buffer.commit(n);
            } else if (read_ec == asio::error::eof) {
              io_.peer_shut_sending();
              return look_now(owner, kFirstLook);
            } else if (read_ec != asio::error::would_block && read_ec != asio::error::try_again &&
                       read_ec != asio::error::interrupted) {
              // Any other read error means the client is gone.
              return client_left();
            }
            wait_readable(owner);
          }));
}

}  // namespace qiro::bridge
