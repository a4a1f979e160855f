#include "src/hub/front/allocator.h"

namespace hub::front {

// The Windows heap has no per-thread arenas to limit.
void limitAllocatorArenas() {}

}  // namespace hub::front
