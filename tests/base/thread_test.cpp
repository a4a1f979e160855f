// Threads from the one place that makes them: the stack asked for, and a start that fails as an
// error (never an exception), also inside a thread group.
#include "src/base/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <vector>

#include "src/base/thread_group.h"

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

TEST(Thread, RunsWithTheStackAskedForAndIsJoinedByItsOwner) {
  std::atomic<size_t> got{0};
  {
    Result<Thread> t = startThread([&] { got = ownStack(); }, kSmallStack);
    ASSERT_TRUE(t.ok()) << t.error().message();
    Thread moved = std::move(*t);
    EXPECT_TRUE(moved.joinable());
  }  // joined here
  EXPECT_EQ(got.load(), kSmallStack);
}

TEST(Thread, FailedStartsAreErrorsAndTheFunctionDoesNotRun) {
  std::atomic<int> ran{0};
  {
    FailThreadStarts fail(2);  // two more starts, then none
    std::vector<Thread> threads;
    for (int i = 0; i < 4; ++i) {
      Result<Thread> t = startThread([&] { ++ran; });
      if (i < 2) {
        ASSERT_TRUE(t.ok());
        threads.push_back(std::move(*t));
      } else {
        ASSERT_FALSE(t.ok());
        EXPECT_EQ(t.error().message(), "the system has no thread to give");
      }
    }
  }
  EXPECT_EQ(ran.load(), 2);

  // The group reports the failure the same way, and starts again once threads can be had.
  ThreadGroup group;
  {
    FailThreadStarts fail;
    Error err = group.start([&] { ++ran; });
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), "the system has no thread to give");
  }
  EXPECT_FALSE(group.start([&] { ++ran; }));
  group.joinAll();
  EXPECT_EQ(ran.load(), 3);
}

}  // namespace
}  // namespace base
