#pragma once
// The asynchronous runtime: an io_context run by a few threads (timers, the bridge server,
// coroutines) and a blocking pool for command tasks, HTTP transfers and child processes.
//
// A handler that throws on either set of threads is logged (base/fault.h) and its thread goes on
// with the next one: a fault in one piece of work never ends the launcher.
//
// The shutdown is prompt: work still queued on the blocking pool is dropped unrun (its handler is
// destroyed with the runtime, so a command's reply settles as for any dropped command), work under
// way runs to its end, and the HTTP clients given stop_token() end their transfers at once, so
// that no site that has stopped answering holds the quit for its time-outs.

#include "base/paths.h"
#include "base/worker_pool.h"

#include <boost/asio/io_context.hpp>

#include <stop_token>
#include <utility>

namespace qiro {

class Runtime {
 public:
  static constexpr unsigned kIoThreads = 2;
  static constexpr unsigned kBlockingThreads = 8;

  // The launcher's: a fault's line goes to the launcher log of these folders.
  explicit Runtime(Paths log) : Runtime(kIoThreads, kBlockingThreads, std::move(log)) {}
  // Without folders (a test's) a fault's line goes to standard error.
  explicit Runtime(unsigned io_threads = kIoThreads, unsigned blocking_threads = kBlockingThreads,
                   Paths log = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_.context(); }
  boost::asio::io_context::executor_type io_executor() { return io_.executor(); }
  boost::asio::io_context::executor_type blocking_executor() { return blocking_.executor(); }

  // Requested when the shutdown begins; the owner's stop of the launcher's HTTP clients.
  std::stop_token stop_token() const { return stop_.get_token(); }

  // Requests the stop, stops the io threads, and waits for the blocking pool's work under way;
  // its queued work is dropped.
  void shutdown();

 private:
  Paths log_;
  std::stop_source stop_;
  WorkerPool io_;
  WorkerPool blocking_;
  bool stopped_ = false;
};

}  // namespace qiro
