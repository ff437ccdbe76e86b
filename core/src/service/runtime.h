#pragma once
// The asynchronous runtime: an io_context run by a few threads (timers, the bridge server,
// coroutines) and a blocking pool for command tasks, HTTP transfers and child processes.
//
// A handler that throws on either set of threads is logged (base/fault.h) and its thread goes on
// with the next one: a fault in one piece of work never ends the launcher.

#include "base/paths.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>
#include <utility>
#include <vector>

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

  boost::asio::io_context& io() { return io_; }
  boost::asio::io_context::executor_type io_executor() { return io_.get_executor(); }
  boost::asio::io_context::executor_type blocking_executor() { return blocking_.get_executor(); }

  // Stops the io threads and waits for the blocking pool to finish its queued work.
  void shutdown();

 private:
  using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

  Paths log_;
  boost::asio::io_context io_;
  WorkGuard work_;
  boost::asio::io_context blocking_;
  WorkGuard blocking_work_;
  std::vector<std::thread> io_threads_;
  std::vector<std::thread> blocking_threads_;
  bool stopped_ = false;
};

}  // namespace qiro
