#include "bridge/worker_threads.h"

#include "base/fault.h"

#include <exception>

namespace qiro::bridge {

namespace asio = boost::asio;

void run_loop_guarded(asio::io_context& io, const LogFunction& log) {
  const auto tell = [&log](std::exception_ptr fault) {
    // The kind of the exception only: its message may hold a key or a request's text.
    if (log) log("本机转换：后台线程出了意外（" + exception_kind(fault) + "），已接着运行");
  };
  while (!run_catching([&io] { io.run(); }, tell)) {
  }
}

CpuPool::CpuPool(unsigned threads, LogFunction log)
    : io_(static_cast<int>(threads)), work_(asio::make_work_guard(io_)), log_(std::move(log)) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { run_loop_guarded(io_, log_); });
  }
}

CpuPool::~CpuPool() {
  join();
}

void CpuPool::join() {
  work_.reset();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
}

}  // namespace qiro::bridge
