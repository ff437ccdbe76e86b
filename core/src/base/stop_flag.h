#pragma once
// An owner's stop as long work sees it (a parse, a conversion): the work looks at it between
// pieces and gives up once it is set, so that a stopping owner is not held up by a large input.

#include <atomic>

namespace qiro {

// True once the owner of `stop` is stopping; never without a flag (nullptr).
inline bool stop_requested(const std::atomic<bool>* stop) {
  return stop != nullptr && stop->load(std::memory_order_relaxed);
}

}  // namespace qiro
