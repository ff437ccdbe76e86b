#pragma once
// The threads of the bridge (its event loops and its CPU pools) run their io_context through
// run_loop_guarded: a handler that throws must not end its thread, and with it the whole program.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qiro::bridge {

using LogFunction = std::function<void(std::string)>;

// Runs `io` on the calling thread until it is stopped or runs out of work. An exception that
// leaves a handler is logged in one line, and the loop goes on with the next handler.
void run_loop_guarded(boost::asio::io_context& io, const LogFunction& log);

// Threads that run the work handed to them off the event loops (the conversion of large bodies
// and answers).
class CpuPool {
 public:
  CpuPool(unsigned threads, LogFunction log);
  // Joins (see join).
  ~CpuPool();
  CpuPool(const CpuPool&) = delete;
  CpuPool& operator=(const CpuPool&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }

  // Runs what is queued to its end, then waits for the threads. Nothing may be handed to the
  // pool afterwards.
  void join();

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  LogFunction log_;
  std::vector<std::thread> threads_;
};

}  // namespace qiro::bridge
