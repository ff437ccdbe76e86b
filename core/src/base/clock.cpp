/*
 * Gives SystemClock its wall-clock milliseconds from the free qiro::now_millis.
 */
#include "base/clock.h"

#include "base/log.h"

namespace qiro {

std::uint64_t SystemClock::now_millis() const {
  // Qualified so the call reaches the free function and not this member, which would recurse.
  return qiro::now_millis();
}

}  // namespace qiro
