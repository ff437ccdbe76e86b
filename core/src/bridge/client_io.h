#pragma once
// A client connection's socket and the facts about it that the connection, the reply writer and
// the watch on the client share. Used on the connection's own event loop, except the phase and
// its time stamp, which the accept loop reads (and closes).

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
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

// The client's side of a connection, as the reply writer and the watch on the client use it.
struct ClientIo {
  explicit ClientIo(boost::asio::ip::tcp::socket s) : socket(std::move(s)) {}

  // A closed connection stays closed; other threads only ever close it (mark_closed).
  void set_phase(Phase p) {
    Phase now = current_phase();
    while (now != Phase::closed &&
           !phase.compare_exchange_weak(now, p, std::memory_order_relaxed)) {
    }
  }
  void mark_closed() { phase.store(Phase::closed, std::memory_order_relaxed); }
  Phase current_phase() const { return phase.load(std::memory_order_relaxed); }
  bool closed() const { return current_phase() == Phase::closed; }
  // The phase began now (only phases the accept loop compares are stamped).
  void enter(Phase p) {
    since.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    set_phase(p);
  }

  boost::asio::ip::tcp::socket socket;
  // Bytes read ahead of the parser: a pipelined next request read while an answer was made.
  boost::beast::flat_buffer buffer;
  std::atomic<Phase> phase{Phase::waiting};
  std::atomic<Clock::rep> since{0};
  bool peer_eof = false;  // the client shut its sending side
  HeartbeatSlot heartbeat = HeartbeatSlot::none;
  bool heartbeat_sent = false;  // for the answer under way
};

}  // namespace qiro::bridge
