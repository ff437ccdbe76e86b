#pragma once
// Threads of our own that run an io_context. Nobody waits on what runs there, so a handler that
// throws must not end its thread, and with it the launcher: the exception goes to the pool's
// fault report and the thread goes on with the next handler.

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <exception>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace qiro {

class WorkerPool {
 public:
  // Tells of a handler that threw (see base/fault.h: its kind, never its message). Called on the
  // pool's thread; what it throws goes no further.
  using OnFault = std::function<void(std::exception_ptr)>;

  WorkerPool(unsigned threads, OnFault on_fault);
  // Finishes (see finish) unless stopped before.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  boost::asio::io_context& context() { return io_; }
  boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

  // Runs what is queued to its end, then waits for the threads. Nothing may be handed to the pool
  // afterwards.
  void finish();
  // Each thread ends the handler under way and takes no other; what is still queued is freed with
  // the pool.
  void stop();

 private:
  void join();

  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  OnFault on_fault_;
  std::vector<std::thread> threads_;
};

}  // namespace qiro
