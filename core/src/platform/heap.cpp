#include "platform/heap.h"

#include <cstddef>  // brings the C library's own macros, __GLIBC__ among them

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace qiro {

void keep_freed_heap_between_bursts() {
#if defined(__GLIBC__)
  // A fresh glibc process gives the top of a thread's heap back (madvise) once more than 128 KiB
  // is free there, and raises that limit only after it has freed a large block. Until then every
  // burst of bridge requests (each libcurl transfer takes and frees a 64 KiB buffer) ends with a
  // give-back that flushes the TLB on the CPU of every loop, and the next burst faults the same
  // pages in again. These are the limits glibc's own adjustment reaches after freeing a 4 MiB
  // block; setting them turns that adjustment off, so both are set.
  mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 8 * 1024 * 1024);
#endif
}

void return_freed_heap() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace qiro
