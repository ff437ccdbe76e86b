#pragma once
// A clock for tests that only moves when told to, safe to move from a fake server's thread
// while the code under test reads it.

#include "base/clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qiro::test {

class TestClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanos_.load()));
  }
  std::uint64_t now_millis() const override { return millis_.load(); }
  void advance(std::chrono::nanoseconds d) {
    nanos_ += d.count();
    millis_ += static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  }
  void set_millis(std::uint64_t ms) { millis_ = ms; }

 private:
  std::atomic<std::int64_t> nanos_{std::int64_t(3600) * 1'000'000'000};
  std::atomic<std::uint64_t> millis_{1'700'000'000'000ULL};
};

}  // namespace qiro::test
