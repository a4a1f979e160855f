#include "src/hub/front/allocator.h"

#include <cstdlib>  // defines __GLIBC__ on glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace hub::front {

// Two arenas: on the hub's few cores the threads rarely contend for them, and measured with a
// thousand players in a game the hub's memory per player fell from 104 KiB to 66 KiB.
void limitAllocatorArenas() {
#if defined(__GLIBC__)
  (void)::mallopt(M_ARENA_MAX, 2);
#endif
}

}  // namespace hub::front
