#pragma once
// Waiting in tests on what other threads do: polling a condition with a generous deadline, and a
// gate that holds work until the test lets it go. Header-only, no project library needed.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qiro::test {

// Polls `done` until it holds or a generous deadline passes; answers its last value.
template <typename F>
bool wait_until(F done, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A latch that work waits on until the test opens it; it counts who waits there now.
class Gate {
 public:
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  // False when the limit passed before the gate opened.
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(m_);
    ++waiting_;
    const bool opened = cv_.wait_for(lock, limit, [&] { return open_; });
    --waiting_;
    return opened;
  }
  int waiting() const {
    std::lock_guard lock(m_);
    return waiting_;
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

}  // namespace qiro::test
