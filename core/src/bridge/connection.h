#pragma once
// One client connection of the bridge: it reads each request within its time limits and minimum
// rate, has the handler answer it while the client is watched, and hands the answer to the reply
// writer. Everything of a connection runs on the event loop its socket belongs to; only its
// phase, its progress mark and the two close requests are for other threads.

#include "bridge/bridge_state.h"
#include "bridge/client_io.h"
#include "bridge/peer_watch.h"
#include "bridge/reply.h"
#include "bridge/server.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace qiro::bridge {

// What the connections of one bridge share. A stop is the state's `stopping`: requests in
// progress finish, nothing more is read.
struct ServeContext {
  BridgeLimits limits;
  std::shared_ptr<BridgeState> state;
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(boost::asio::ip::tcp::socket socket, std::shared_ptr<ServeContext> context);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Serves requests until the connection ends, then calls `done` (on the connection's loop).
  void start(std::function<void()> done);

  // For other threads: the phase, and how far the connection has come (see ClientIo).
  Phase phase() const { return io_.current_phase(); }
  Clock::time_point progress() const { return io_.progress(); }
  // Closes the connection on its own loop, whatever it does (room for a newcomer, hard stop).
  void close_soon();
  // A connection waiting for a request's head stops waiting (a graceful stop).
  void stop_waiting_soon();

 private:
  // The argument keeps the connection alive while it is served.
  boost::asio::awaitable<void> serve(std::shared_ptr<Connection>);
  boost::asio::awaitable<bool> serve_one(bool first);
  boost::asio::awaitable<BridgeReply> answer(BridgeRequest request);
  // One line in the bridge log naming the exception's kind (base/fault.h), never its message.
  void log_unexpected(std::exception_ptr error);

  ClientIo io_;
  std::shared_ptr<ServeContext> context_;
  // Cancels the serving coroutine's pending operation when the client is gone.
  boost::asio::cancellation_signal leave_;
  AnswerWatch watch_;
};

}  // namespace qiro::bridge
