#include "src/hub/session/input.h"

#include <thread>

#include <gtest/gtest.h>

#include "tests/support/streams.h"
#include "tests/support/watchdog.h"

namespace hub {
namespace {

using namespace std::chrono_literals;

TEST(Input, BytesBehindTheHandshakeAndEachReadAsAChunk) {
  test_support::BytesStream stream("abc", 2);
  base::BufReader reader(stream);
  char first;
  ASSERT_TRUE(reader.read(&first, 1).ok());  // leaves "b" in the reader's buffer
  input in(reader);
  std::string chunk;
  ASSERT_EQ(in.next(chunk, input::Clock::now() + 5s), input::Next::chunk);
  EXPECT_EQ(chunk, "b");
  ASSERT_EQ(in.next(chunk, input::Clock::now() + 5s), input::Next::chunk);
  EXPECT_EQ(chunk, "c");
  EXPECT_EQ(in.next(chunk, input::Clock::now() + 5s), input::Next::closed);
  EXPECT_EQ(in.next(chunk), input::Next::closed);  // and again, at once
  EXPECT_TRUE(in.err().isEOF());
}

TEST(Input, DeadlineAndInterrupt) {
  test_support::StreamPair pair = test_support::streamPair();
  base::BufReader reader(*pair.a);
  auto in = newInput(reader);
  std::string chunk;
  EXPECT_EQ(in->next(chunk, input::Clock::now() + 30ms), input::Next::timedOut);

  std::atomic<bool> flag{false};
  std::thread waker([&] {
    std::this_thread::sleep_for(30ms);
    flag = true;
    in->wake();
  });
  EXPECT_EQ(in->next(chunk, std::nullopt, [&] { return flag.load(); }), input::Next::interrupted);
  waker.join();

  // A chunk that is waiting comes before an interrupt.
  ASSERT_FALSE(pair.b->write("k"));
  ASSERT_EQ(in->next(chunk, input::Clock::now() + 5s), input::Next::chunk);
  EXPECT_EQ(chunk, "k");
  pair.a->close();
}

// The reader task waits for room once 16 chunks are queued; the session's end releases it.
TEST(Input, ReaderReleasedWithAFullQueue) {
  test_support::StreamPair pair = test_support::streamPair();
  base::BufReader reader(*pair.a);
  auto in = newInput(reader);
  for (int i = 0; i < 40; ++i) {
    ASSERT_FALSE(pair.b->write("x"));
    std::this_thread::sleep_for(1ms);
  }
  std::this_thread::sleep_for(50ms);
  test_support::Watchdog dog(5s, [] { ADD_FAILURE() << "reader not released"; std::abort(); });
  in->stop();
  pair.a->close();
  in.reset();
  dog.cancel();
  EXPECT_FALSE(dog.fired());
}

TEST(Input, QueueHoldsSixteenChunksInOrder) {
  test_support::StreamPair pair = test_support::streamPair();
  base::BufReader reader(*pair.a);
  auto in = newInput(reader);
  std::string sent;
  for (int i = 0; i < 30; ++i) {
    std::string piece = std::to_string(i) + ",";
    sent += piece;
    ASSERT_FALSE(pair.b->write(piece));
    std::this_thread::sleep_for(1ms);
  }
  (void)pair.b->closeWrite();
  std::string got, chunk;
  while (in->next(chunk, input::Clock::now() + 5s) == input::Next::chunk) {
    EXPECT_LE(chunk.size(), input::kChunkBytes);
    got += chunk;
  }
  EXPECT_EQ(got, sent);
  EXPECT_TRUE(in->err().isEOF());
  pair.a->close();
}

}  // namespace
}  // namespace hub
