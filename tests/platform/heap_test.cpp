#include "platform/heap.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qiro {
namespace {

// A block of 1 MiB is over glibc's starting limit for fresh mappings (128 KiB) and under the
// launcher's: once the limits are set it comes from the heap, and freeing it keeps it there.
TEST(Heap, MidSizedBlocksStayInTheHeapOnceTheLimitsAreSet) {
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "only glibc's own allocator has these limits";
#else
  keep_freed_heap_between_bursts();
  const std::size_t mapped_before = mallinfo2().hblkhd;
  auto* block = static_cast<volatile char*>(std::malloc(std::size_t{1} << 20));
  ASSERT_NE(block, nullptr);
  block[0] = 1;
  const std::size_t mapped_during = mallinfo2().hblkhd;
  std::free(const_cast<char*>(block));
  EXPECT_EQ(mapped_during, mapped_before);
#endif
}

}  // namespace
}  // namespace qiro
