/*
 * Runs one io_context on a fixed number of threads. The work guard keeps run() from returning
 * while the queue is empty, so finish drops the guard and lets the queue drain, while stop also
 * halts the context; both then join every thread.
 */
#include "base/worker_pool.h"

#include "base/fault.h"

#include <utility>

namespace qiro {

WorkerPool::WorkerPool(unsigned threads, OnFault on_fault)
    : io_(static_cast<int>(threads)),
      work_(boost::asio::make_work_guard(io_)),
      on_fault_(std::move(on_fault)) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      // A handler's exception leaves run(); once told, the thread goes back into run().
      while (!run_catching([this] { io_.run(); },
                           [this](std::exception_ptr fault) {
                             if (on_fault_) on_fault_(std::move(fault));
                           })) {
      }
    });
  }
}

WorkerPool::~WorkerPool() {
  finish();
}

void WorkerPool::finish() {
  work_.reset();
  join();
}

void WorkerPool::stop() {
  work_.reset();
  io_.stop();
  join();
}

void WorkerPool::join() {
  for (auto& t : threads_) {
    // The joinable check lets the destructor's finish run safely after an earlier finish or stop
    // already joined the threads.
    if (t.joinable()) t.join();
  }
}

}  // namespace qiro
