#pragma once
// A clock for tests that only moves when told to.

#include "base/clock.h"

#include <chrono>
#include <cstdint>

namespace qiro {

class ManualClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override { return now_; }
  std::uint64_t now_millis() const override { return millis_; }
  void advance(std::chrono::milliseconds d) {
    now_ += d;
    millis_ += static_cast<std::uint64_t>(d.count());
  }
  void set_millis(std::uint64_t ms) { millis_ = ms; }

 private:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  std::uint64_t millis_ = 1'700'000'000'000ULL;
};

}  // namespace qiro
