#include "base/elastic_pool.h"

#include "base/fault.h"

#include <algorithm>

namespace qiro {

ElasticPool::ElasticPool(Limits limits, OnFault on_fault)
    : limits_(limits), on_fault_(std::move(on_fault)) {
  limits_.most = std::max(limits_.most, 1u);
  limits_.kept = std::min(limits_.kept, limits_.most);
}

ElasticPool::~ElasticPool() {
  finish();
}

void ElasticPool::submit(std::unique_ptr<Task> task) {
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(mu_);
    // Too late: freed unrun (outside the lock: its destructor may hand out more work).
    if (finished_) {
      lock.unlock();
      task.reset();
      return;
    }
    queue_.push_back(std::move(task));
    // Every idle thread already has a piece of work coming to it: make one more.
    if (queue_.size() <= idle_ || threads_.size() >= limits_.most || !add_thread_locked()) {
      work_ready_.notify_one();
    }
    ended.swap(left_);
  }
  join_all(std::move(ended));
}

bool ElasticPool::add_thread_locked() {
  // Without a new thread (the system has none to give) the work waits for a busy one.
  return run_catching(
      [this] {
        std::thread t([this] { work(); });
        const auto id = t.get_id();
        threads_.emplace(id, std::move(t));
      },
      [](std::exception_ptr) {});
}

void ElasticPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (queue_.empty()) {
      if (finishing_) break;
      ++idle_;
      const bool woken = work_ready_.wait_for(lock, limits_.idle,
                                              [this] { return !queue_.empty() || finishing_; });
      --idle_;
      if (!woken && threads_.size() > limits_.kept) break;
      continue;
    }
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    const auto tell = [this](std::exception_ptr fault) {
      if (on_fault_) on_fault_(std::move(fault));
    };
    run_catching([&] { task->run(); }, tell);
    // Freed before the lock is taken again: a handler's destructor may hand out more work.
    run_catching([&] { task.reset(); }, tell);
    lock.lock();
  }
  leave_locked();
}

void ElasticPool::leave_locked() {
  auto node = threads_.extract(std::this_thread::get_id());
  if (!node.empty()) left_.push_back(std::move(node.mapped()));
  thread_left_.notify_all();
}

void ElasticPool::finish() {
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(mu_);
    if (finished_) return;
    finishing_ = true;
    work_ready_.notify_all();
    // Threads made while finishing (work handing on work) are waited for as well.
    thread_left_.wait(lock, [this] { return threads_.empty(); });
    finished_ = true;
    ended.swap(left_);
  }
  join_all(std::move(ended));
}

void ElasticPool::join_all(std::vector<std::thread> threads) {
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

ElasticPool::Counts ElasticPool::counts() const {
  std::lock_guard lock(mu_);
  return {threads_.size(), queue_.size()};
}

}  // namespace qiro
