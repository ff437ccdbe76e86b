#pragma once
// The bridge's stop as the long steps of a conversion see it: they look at it between pieces of
// work and give up once it is set, so that a stopping bridge is not held up by a large request.

#include <atomic>

namespace qiro::bridge {

// True once the owner of `stop` is stopping; never without a flag (nullptr).
inline bool stop_requested(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

}  // namespace qiro::bridge
