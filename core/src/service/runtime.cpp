#include "service/runtime.h"

#include "base/fault.h"

#include <string_view>
#include <utility>

namespace qiro {

namespace {

// Starts `count` threads that run `context`. A handler's exception leaves run(); once it is
// logged, the thread goes back into run() and takes up the next handler.
void start_threads(std::vector<std::thread>& threads, boost::asio::io_context& context,
                   unsigned count, const Paths& log, std::string_view what) {
  for (unsigned i = 0; i < count; ++i) {
    threads.emplace_back([&context, &log, what] {
      while (!run_guarded(log, what, [&] { context.run(); })) {
      }
    });
  }
}

}  // namespace

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads, Paths log)
    : log_(std::move(log)),
      work_(boost::asio::make_work_guard(io_)),
      blocking_work_(boost::asio::make_work_guard(blocking_)) {
  start_threads(io_threads_, io_, io_threads, log_, "I/O 线程上的任务");
  start_threads(blocking_threads_, blocking_, blocking_threads, log_, "后台线程上的任务");
}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  // First, so that transfers under way end while the threads are joined.
  stop_.request_stop();
  work_.reset();
  io_.stop();
  for (auto& t : io_threads_) {
    if (t.joinable()) t.join();
  }
  // Each blocking thread ends its handler under way and takes no other: a queue of reads of a
  // site that does not answer would otherwise hold the quit for their time-outs, wave after wave.
  blocking_work_.reset();
  blocking_.stop();
  for (auto& t : blocking_threads_) {
    if (t.joinable()) t.join();
  }
}

}  // namespace qiro
