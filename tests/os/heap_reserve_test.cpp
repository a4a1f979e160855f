#include "src/os/heap_reserve.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace {

#if defined(__GLIBC__)

char* programBreak() { return static_cast<char*>(::sbrk(0)); }

// The room comes at once where it can (the main thread's heap, a few MB or more) and not
// elsewhere; either way the heap serves as before, and after it.
TEST(HeapReserveTest, TheMainThreadsHeapGrowsAtOnceByTheRoom) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's own allocator takes no such hint";
#endif
  struct Case {
    const char* name;
    size_t bytes;
    bool otherThread;
    bool grows;
  };
  const Case cases[] = {
      {"large, main thread", size_t{64} << 20, false, true},
      {"small", size_t{1} << 20, false, false},
      {"large, another thread", size_t{64} << 20, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char* before = nullptr;
    char* after = nullptr;
    size_t room = 0;  // free at the top of the main thread's heap
    auto ask = [&] {
      before = programBreak();
      os::HeapReserve heapRoom(c.bytes);
      after = programBreak();
      room = ::mallinfo2().keepcost;
      void* p = std::malloc(4096);
      ASSERT_NE(p, nullptr);
      std::free(p);
    };
    if (c.otherThread) {
      std::thread(ask).join();
    } else {
      ask();
    }
    if (c.grows) {
      EXPECT_GT(after, before);
      EXPECT_GE(room, c.bytes);
    } else {
      EXPECT_EQ(after, before);
    }
    void* p = std::malloc(100);
    ASSERT_NE(p, nullptr);
    std::free(p);
  }
}

#endif

}  // namespace
