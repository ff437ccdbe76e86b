#pragma once
// The bridge's listener: it accepts connections and spreads them over the event loops, keeps the
// number of open connections at the cap by closing the one that has made the least progress when
// a newcomer arrives, and carries the graceful and the hard stop to every connection.

#include "bridge/bridge_state.h"
#include "bridge/connection.h"
#include "bridge/event_loops.h"
#include "bridge/server.h"
#include "bridge/worker_threads.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qiro::bridge {

// The connection cap when none is given: from the descriptor limit, raised to its hard limit.
BridgeLimits with_connection_cap(BridgeLimits limits);

class AcceptLoop : public std::enable_shared_from_this<AcceptLoop> {
 public:
  // The acceptor runs on the first of `loops`; `notify` is where on_died is called (never a
  // loop of the bridge, so that the callback may drop the bridge).
  AcceptLoop(EventLoops& loops, boost::asio::any_io_executor notify,
             boost::asio::ip::tcp::acceptor acceptor, std::uint16_t port,
             std::shared_ptr<BridgeState> state, BridgeLimits limits,
             std::function<void(std::string)> on_died);
  ~AcceptLoop();
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

  std::uint16_t port() const { return port_; }
  BridgeState& state() { return *context_->state; }
  const BridgeLimits& limits() const { return context_->limits; }

  void run();
  // Stops accepting and closes idle connections; open requests finish.
  void stop();
  // True once every connection has ended (false when the time-out passed first).
  bool wait_stopped(std::chrono::milliseconds timeout);
  // The hard stop: every transfer is cancelled and every connection closed, whatever it does.
  void abort();
  // Once the loops are joined: the acceptor goes before the loop it belongs to, and the CPU
  // pool's last tasks end before the loops they hand their results to are freed.
  void release_io();

 private:
  void task_started();
  void task_done();
  void died(const std::string& reason);
  boost::asio::awaitable<void> accept();
  std::vector<std::shared_ptr<Connection>> open_connections();
  void make_room();
  void spawn_connection(boost::asio::ip::tcp::socket socket);

  EventLoops& loops_;
  boost::asio::any_io_executor notify_;
  std::optional<boost::asio::ip::tcp::acceptor> acceptor_;
  std::uint16_t port_;
  std::shared_ptr<ServeContext> context_;
  // Converts large request bodies off the I/O threads; the largest one at a time.
  static constexpr unsigned kCpuThreads = 2;
  std::unique_ptr<WorkerPool> cpu_pool_;
  std::unique_ptr<WorkerPool> one_at_a_time_pool_;
  std::mutex mutex_;
  std::condition_variable idle_cv_;
  int tasks_ = 0;
  std::vector<std::weak_ptr<Connection>> connections_;
  std::function<void(std::string)> on_died_;
};

}  // namespace qiro::bridge
