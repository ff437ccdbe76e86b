#pragma once
// The watch on a client while its answer is made or its body streams: a client that is gone (an
// error or a reset) ends what is done for it, and its transfer, at once; a client that only shut
// its sending side is not gone and gets the rest of its answer. Telling the two apart takes a
// write: a heartbeat, bytes that change nothing for the client where the reply's framing allows
// them (see HeartbeatSlot). A closed client answers it with a reset. Once the client has shut its
// sending side it gets a heartbeat now and then, also while the site sends nothing; where none
// fits for longer than the connection's grace, the client is taken as gone.

#include "bridge/client_io.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <memory>
#include <optional>

namespace qiro::bridge {

// One look at a client that shut its sending side: nothing when it is gone, else how long to
// wait before the next look (short again right after a heartbeat went out).
std::optional<std::chrono::milliseconds> look_at_peer(ClientIo& io, std::chrono::milliseconds wait);

// The looks at a quiet client grow sparser, up to one a second.
std::chrono::milliseconds later_look(std::chrono::milliseconds wait);

// Finishes when the client is gone while a streamed body is sent. Bytes of a pipelined next
// request are kept in the connection's buffer.
boost::asio::awaitable<void> watch_peer(ClientIo& io);

// The watch while the handler makes the answer, as callbacks rather than a coroutine raced
// against the answer: it runs for every request, and racing two coroutines cost more than the
// rest of the bridge's own work on a short request. It only waits for readiness and reads
// without blocking when woken, so stopping it never leaves read bytes in flight: bytes of a
// pipelined next request go straight to the connection's buffer. A client that is gone emits
// `leave` (terminal), which cancels the serving coroutine's pending operation, and closes the
// phase.
class AnswerWatch {
 public:
  AnswerWatch(ClientIo& io, boost::asio::cancellation_signal& leave);
  AnswerWatch(const AnswerWatch&) = delete;
  AnswerWatch& operator=(const AnswerWatch&) = delete;

  // `owner` keeps io and leave alive while a callback of the watch is pending.
  void start(const std::shared_ptr<void>& owner);
  void stop();

 private:
  void wait_readable(std::shared_ptr<void> owner);
  void look_now(std::shared_ptr<void> owner, std::chrono::milliseconds wait);
  void look_after(std::shared_ptr<void> owner, std::chrono::milliseconds wait);
  void client_left();
  bool current(unsigned round) const { return active_ && round == round_; }

  ClientIo& io_;
  boost::asio::cancellation_signal& leave_;
  // Ends the watch's own pending wait once the answer is there.
  boost::asio::cancellation_signal stop_;
  boost::asio::steady_timer look_timer_;
  // Tells a stopped watch's late completion from the current watch's.
  unsigned round_ = 0;
  bool active_ = false;
};

// The watch for one answer; it ends with the answer, however that ends.
class AnswerWatchScope {
 public:
  AnswerWatchScope(AnswerWatch& watch, const std::shared_ptr<void>& owner) : watch_(watch) {
    watch_.start(owner);
  }
  ~AnswerWatchScope() { watch_.stop(); }
  AnswerWatchScope(const AnswerWatchScope&) = delete;
  AnswerWatchScope& operator=(const AnswerWatchScope&) = delete;

 private:
  AnswerWatch& watch_;
};

}  // namespace qiro::bridge
