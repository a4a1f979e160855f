#include "src/os/heap_reserve.h"

namespace os {

// The Windows heap takes no such hint.
HeapReserve::HeapReserve(size_t) {}
HeapReserve::~HeapReserve() = default;

}  // namespace os
