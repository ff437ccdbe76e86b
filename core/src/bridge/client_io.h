#pragma once
// A client connection's socket and the facts about it that the connection, the reply writer and
// the watch on the client share: the phase, the progress mark, the time limit of the phase and
// what is known about the client's side. Used on the connection's own event loop, except the
// phase and the progress mark, which the accept loop reads (and closes).

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace qiro::bridge {

using Clock = std::chrono::steady_clock;

// The interim answer to an "Expect: 100-continue" request; any HTTP/1.1 client skips it before
// the reply's head, so it also serves as a heartbeat there.
inline constexpr std::string_view kInterimAnswer = "HTTP/1.1 100 Continue\r\n\r\n";

// Where a connection stands. Whose turn it is tells the accept loop which connection to close
// when the cap is reached.
enum class Phase : std::uint8_t {
  waiting,    // for the head of a request: the first, or the next on a kept-alive connection
  reading,    // the request's body (the client's turn)
  answering,  // the handler makes the answer, or the writer waits for the next piece of it
  sending,    // a write to the client is under way (the client's turn to read)
  closed,     // served to the end, cut by a time limit, or closed to make room
};

// Where the reply's framing lets bytes that change nothing for the client go right now.
enum class HeartbeatSlot : std::uint8_t {
  none,
  interim,  // before the reply's head, to an HTTP/1.1 client: an interim answer
  comment,  // between two events of a chunked event stream: a comment
};

// `bytes` at `rate` bytes per second; 0 when there is no rate.
std::chrono::milliseconds time_at_rate(std::size_t bytes, std::size_t rate);

class ClientIo {
 public:
  ClientIo(boost::asio::ip::tcp::socket s, std::chrono::milliseconds unanswerable_grace);
  ClientIo(const ClientIo&) = delete;
  ClientIo& operator=(const ClientIo&) = delete;

  // The owner is kept alive while the timer of the time limit runs.
  void set_owner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }

  // A closed connection stays closed; other threads only ever close it (mark_closed).
  void set_phase(Phase p) {
    Phase now = current_phase();
    while (now != Phase::closed &&
           !phase_.compare_exchange_weak(now, p, std::memory_order_relaxed)) {
    }
  }
  void mark_closed() { phase_.store(Phase::closed, std::memory_order_relaxed); }
  Phase current_phase() const { return phase_.load(std::memory_order_relaxed); }
  bool closed() const { return current_phase() == Phase::closed; }

  // How far the connection has come: the later, the more progress. The phase's start for a
  // wait, the time its bytes would have been due at the minimum rate for a body, the last piece
  // moved for an answer. The accept loop closes the connection with the earliest mark first.
  void mark_progress(Clock::time_point at) {
    progress_.store(at.time_since_epoch().count(), std::memory_order_relaxed);
  }
  Clock::time_point progress() const {
    return Clock::time_point(Clock::duration(progress_.load(std::memory_order_relaxed)));
  }

  // The time limit of the phase under way; passing it closes the connection.
  void set_deadline(Clock::time_point at);
  void clear_deadline() { deadline_ = Clock::time_point::max(); }
  // Ends the timer for good (the connection is done).
  void stop_deadline();
  // Closes the socket; what the connection waits for then fails.
  void cut();

  // The client shut its sending side (an end of file was read).
  void peer_shut_sending();
  bool peer_eof() const { return peer_eof_at_ != Clock::time_point(); }
  // What the watch on the client decides on (see peer_watch.h).
  Clock::time_point peer_eof_at() const { return peer_eof_at_; }
  Clock::time_point last_heartbeat() const { return last_heartbeat_; }
  void heartbeat_sent(Clock::time_point at) { last_heartbeat_ = at; }
  std::chrono::milliseconds unanswerable_grace() const { return unanswerable_grace_; }

  boost::asio::ip::tcp::socket socket;
  // Bytes read ahead of the parser: a pipelined next request read while an answer was made.
  boost::beast::flat_buffer buffer;
  HeartbeatSlot heartbeat = HeartbeatSlot::none;

 private:
  void run_timer();

  std::atomic<Phase> phase_{Phase::waiting};
  std::atomic<Clock::rep> progress_{0};
  std::weak_ptr<void> owner_;
  // One lazily armed timer: moving the limit later costs no timer operation; the timer finds
  // the moved limit when it fires. Beast's own expiry would arm and cancel a timer around every
  // read and write, which costs a short request more than the rest of the server's work on it.
  boost::asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  bool timer_running_ = false;
  // When the client shut its sending side; the epoch while it has not.
  Clock::time_point peer_eof_at_;
  Clock::time_point last_heartbeat_;
  std::chrono::milliseconds unanswerable_grace_;
};

}  // namespace qiro::bridge
