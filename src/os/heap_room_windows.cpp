#include "src/os/heap_room.h"

namespace os {

// The Windows heap takes no such hint.
HeapRoom::HeapRoom(size_t) {}
HeapRoom::~HeapRoom() = default;

}  // namespace os
