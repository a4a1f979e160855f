// Room on the heap, asked for at once, for a large structure of small pieces about to be built.
#pragma once

#include <cstddef>

namespace os {

/// While it lives, the heap of the process's main thread has at least bytes of room, taken from
/// the system at once and in huge pages where the system gives them on request, instead of a page
/// at a time as the pieces come (a page fault each: on some virtual machines most of the time that
/// decoding a large players.json takes). Only a hint: nothing where the system or the allocator
/// has no such thing (Windows), nor on another thread (those allocate elsewhere), nor for less than
/// a few MB. When it goes, the heap grows and shrinks as usual again.
class HeapReserve {
 public:
  explicit HeapReserve(size_t bytes);
  ~HeapReserve();
  HeapReserve(const HeapReserve&) = delete;
  HeapReserve& operator=(const HeapReserve&) = delete;

 private:
  bool asked_ = false;
};

}  // namespace os
