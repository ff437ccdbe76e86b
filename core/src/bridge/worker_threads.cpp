#include "bridge/worker_threads.h"

#include <exception>

namespace qiro::bridge {

namespace asio = boost::asio;

namespace {

void log_escaped(const LogFunction& log, const std::string& what) {
  if (!log) return;
  try {
    log("本机转换：后台线程出了意外（" + what + "），已接着运行");
  } catch (...) {
    // The log could not take the line either; the thread goes on all the same.
  }
}

}  // namespace

void run_guarded(asio::io_context& io, const LogFunction& log) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      log_escaped(log, e.what());
    } catch (...) {
      log_escaped(log, "unknown");
    }
  }
}

CpuPool::CpuPool(unsigned threads, LogFunction log)
    : io_(static_cast<int>(threads)), work_(asio::make_work_guard(io_)), log_(std::move(log)) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { run_guarded(io_, log_); });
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
