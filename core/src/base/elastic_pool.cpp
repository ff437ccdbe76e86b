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
    if (!idle_.empty()) {
      // The thread idle the shortest takes it: the others may reach their idle limit.
      Idler* next = idle_.back();
      idle_.pop_back();
      next->task = std::move(task);
      next->wake.notify_one();
    } else {
      queue_.push_back(std::move(task));
      // Every thread is busy: make one more, unless the bound is reached.
      if (threads_.size() < limits_.most) add_thread_locked();
    }
    ended.swap(left_);
  }
  join_all(std::move(ended));
}

void ElasticPool::add_thread_locked() {
  // Without a new thread (the system has none to give) the work waits for a busy one.
  (void)run_catching(
      [this] {
        std::thread t([this] { work(); });
        const auto id = t.get_id();
        threads_.emplace(id, std::move(t));
      },
      [](std::exception_ptr) {});
}

void ElasticPool::work() {
  std::unique_lock lock(mu_);
  Idler self;
  for (;;) {
    std::unique_ptr<Task> task;
    if (!queue_.empty()) {
      task = std::move(queue_.front());
      queue_.pop_front();
    } else if (finishing_) {
      break;
    } else {
      idle_.push_back(&self);
      const bool woken =
          self.wake.wait_for(lock, limits_.idle, [&] { return self.task || finishing_; });
      // Handed work, it was taken off the idle list; otherwise it takes itself off.
      if (self.task) {
        task = std::move(self.task);
      } else {
        std::erase(idle_, &self);
        if (!woken && threads_.size() > limits_.kept) break;
        continue;
      }
    }
    lock.unlock();
    run(std::move(task));
    lock.lock();
  }
  leave_locked();
}

void ElasticPool::run(std::unique_ptr<Task> task) {
  const auto tell = [this](std::exception_ptr fault) {
    if (on_fault_) on_fault_(std::move(fault));
  };
  run_catching([&] { task->run(); }, tell);
  // Freed before the lock is taken again: a handler's destructor may hand out more work.
  run_catching([&] { task.reset(); }, tell);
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
    for (Idler* idler : idle_) idler->wake.notify_one();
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
