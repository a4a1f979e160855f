#include "src/os/heap_reserve.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace os {

#if defined(__GLIBC__) && defined(MADV_HUGEPAGE)

namespace {

constexpr size_t kWorthIt = 16 << 20;
constexpr size_t kHugePage = 2 << 20;
constexpr int kUsualTopPad = 128 * 1024;  // the allocator's own default
constexpr size_t kStep = 64 * 1024;       // below the size that the allocator maps on its own

bool onMainThread() { return ::syscall(SYS_gettid) == ::getpid(); }

}  // namespace

HeapReserve::HeapReserve(size_t bytes) {
  if (bytes < kWorthIt || bytes > (size_t{1} << 30) || !onMainThread()) return;
  // The main thread's heap is the program break: with the top pad at bytes, the next growth of the
  // heap takes bytes more at once (and frees keep that much at the top rather than give it back).
  if (::mallopt(M_TOP_PAD, static_cast<int>(bytes)) != 1) return;
  asked_ = true;
  char* before = static_cast<char*>(::sbrk(0));
  std::vector<void*> blocks;
  while (static_cast<char*>(::sbrk(0)) == before && blocks.size() < 64) {
    void* b = std::malloc(kStep);
    if (b == nullptr) break;
    blocks.push_back(b);
  }
  const uintptr_t from = (reinterpret_cast<uintptr_t>(before) + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  const uintptr_t to = reinterpret_cast<uintptr_t>(::sbrk(0)) & ~uintptr_t{kHugePage - 1};
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  for (void* b : blocks) std::free(b);
}

HeapReserve::~HeapReserve() {
  if (asked_) (void)::mallopt(M_TOP_PAD, kUsualTopPad);
}

#else

HeapReserve::HeapReserve(size_t) {}
HeapReserve::~HeapReserve() = default;

#endif

}  // namespace os
