// The thread group: threads with the stack they were given, joined as new ones start and at the end.
#include "src/base/thread_group.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>

namespace base {
namespace {

size_t ownStack() {
  pthread_attr_t attr;
  size_t size = 0;
  if (::pthread_getattr_np(::pthread_self(), &attr) != 0) return 0;
  ::pthread_attr_getstacksize(&attr, &size);
  ::pthread_attr_destroy(&attr);
  return size;
}

TEST(ThreadGroup, ThreadsGetTheStackTheyWereGivenAndAllRunToTheEnd) {
  const size_t sizes[] = {256 * 1024, 1024 * 1024};
  for (size_t want : sizes) {
    std::atomic<size_t> got{0};
    std::atomic<int> ran{0};
    {
      ThreadGroup group(want);
      for (int i = 0; i < 20; ++i) {
        ASSERT_FALSE(group.start([&] {
          got = ownStack();
          ++ran;
        }));
      }
    }  // the group waits for every thread as it goes
    EXPECT_EQ(ran.load(), 20);
    EXPECT_EQ(got.load(), want);
  }
}

}  // namespace
}  // namespace base
