#include "service/runtime.h"

#include "base/fault.h"

#include <string_view>
#include <utility>

namespace qiro {

namespace {

// A fault on the runtime's threads goes to the launcher log (of `log`'s folders).
WorkerPool::OnFault fault_log(const Paths& log, std::string_view what) {
  return
      [&log, what](std::exception_ptr fault) { log_fault(LogHome(log), what, std::move(fault)); };
}

}  // namespace

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads, Paths log)
    : log_(std::move(log)),
      io_(io_threads, fault_log(log_, "I/O 线程上的任务")),
      blocking_(blocking_threads, fault_log(log_, "后台线程上的任务")) {}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  // First, so that transfers under way end while the threads are joined.
  stop_.request_stop();
  io_.stop();
  // Each blocking thread ends its handler under way and takes no other: a queue of reads of a
  // site that does not answer would otherwise hold the quit for their time-outs, wave after wave.
  blocking_.stop();
}

}  // namespace qiro
