#include "bridge/worker_threads.h"

#include "base/fault.h"

#include <utility>

namespace qiro::bridge {

WorkerPool::OnFault thread_fault_report(LogFunction log) {
  return [log = std::move(log)](std::exception_ptr fault) {
    // The kind of the exception only: its message may hold a key or a request's text.
    if (log) log("本机转换：后台线程出了意外（" + exception_kind(fault) + "），已接着运行");
  };
}

}  // namespace qiro::bridge
