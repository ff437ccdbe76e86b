#pragma once
// The asynchronous runtime: an io_context run by a few threads (timers, the bridge server,
// coroutines) and a blocking pool for command tasks, HTTP transfers and child processes.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <thread>
#include <vector>

namespace qiro {

class Runtime {
 public:
  explicit Runtime(unsigned io_threads = 2, unsigned blocking_threads = 8);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  boost::asio::io_context::executor_type io_executor() { return io_.get_executor(); }
  boost::asio::thread_pool& blocking() { return blocking_; }
  boost::asio::thread_pool::executor_type blocking_executor() { return blocking_.get_executor(); }

  // Stops the io threads and waits for the blocking pool to finish its queued work.
  void shutdown();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace qiro
