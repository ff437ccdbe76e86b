#pragma once
// Time sources behind an interface so tests control them.

#include <chrono>
#include <cstdint>

namespace qiro {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic instant for caches and throttles.
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Wall-clock milliseconds since 1970-01-01 UTC.
  virtual std::uint64_t now_millis() const = 0;
};

class SystemClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }
  std::uint64_t now_millis() const override;
};

// A clock that only moves when told to.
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
