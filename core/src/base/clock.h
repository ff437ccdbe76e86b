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

}  // namespace qiro
