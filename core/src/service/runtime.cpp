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

Runtime::Runtime(unsigned io_threads, ElasticPool::Limits blocking, Paths log)
    : log_(std::move(log)),
      io_(io_threads, fault_log(log_, "I/O 线程上的任务")),
      blocking_(blocking, fault_log(log_, "后台线程上的任务")) {}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  // First, so that site transfers under way end at once and none starts: what the user asked for
  // still runs, and a site read among it ends as soon as it runs, never after its time-out.
  stop_.request_stop();
  blocking_.finish();
  io_.stop();
}

}  // namespace qiro
