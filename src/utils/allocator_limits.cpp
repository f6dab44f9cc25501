#include "utils/allocator_limits.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quorvel {

void limit_allocator_arenas() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 2);
  // A fixed threshold: blocks of 128 KiB and more are always mapped apart and
  // go back to the system when freed.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace quorvel
