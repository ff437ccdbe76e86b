#pragma once
// The bridge's event loops: each an io_context run by one thread of its own, with its own
// libcurl multi handle (CurlLoop). A client connection is given to one loop, and its requests,
// their upstream transfers and the conversion of their answers run there; only the conversion of
// a large body or answer goes to a CPU pool (worker_threads.h) and comes back with its result.

#include "bridge/worker_threads.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

namespace qiro::bridge {

class EventLoops {
 public:
  // `count` 0: one loop per core, at most four. `log` takes the line about a handler that threw
  // (the loop goes on).
  EventLoops(unsigned count, const LogFunction& log);
  // Stops and joins the loops (see stop_and_join).
  ~EventLoops();
  EventLoops(const EventLoops&) = delete;
  EventLoops& operator=(const EventLoops&) = delete;

  boost::asio::io_context& at(std::size_t i);
  // The loops in turn, for the connections as they come.
  boost::asio::io_context& next();
  std::vector<boost::asio::io_context*> all();

  // Stops every loop and waits for its thread. Handlers still queued are not run; they are freed
  // with the loops. Must not be called from one of the loops' own threads.
  void stop_and_join();

 private:
  // Each run by one thread: Asio then queues the loop's own completions without waking other
  // threads. Other threads still post to it.
  std::vector<std::unique_ptr<WorkerPool>> loops_;
  std::atomic<std::size_t> turn_{0};
};

}  // namespace qiro::bridge
