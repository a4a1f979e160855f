#include "src/hub/session/input.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "src/ssh/bridge.h"
#include "tests/support/ssh_server.h"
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

// Waits until pred holds (checked every millisecond), at most 5 s.
template <typename Pred>
bool eventually(Pred pred) {
  for (auto until = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < until;) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

// A sink standing in for the door: records what it gets; can fail, or hold a write until released.
struct DoorSink {
  std::mutex mu;
  std::condition_variable cv;
  std::string got;
  bool fail = false;
  bool hold = false;
  bool writing = false;
  base::Error write(std::string_view chunk) {
    std::unique_lock lk(mu);
    writing = true;
    cv.notify_all();
    cv.wait(lk, [&] { return !hold; });
    writing = false;
    if (fail) return base::Error("door stopped reading");
    got.append(chunk);
    return base::Error();
  }
  std::string text() {
    std::lock_guard lk(mu);
    return got;
  }
};

// During a game: the keys queued while the door started reach it first and in order, then the
// reader writes each chunk to it; after clearSink() the keys are queued again for the menu.
TEST(InputSink, QueuedKeysFirstThenStraightToTheDoorThenBackToTheQueue) {
  test_support::StreamPair pair = test_support::streamPair();
  base::BufReader reader(*pair.a);
  auto in = newInput(reader);
  ASSERT_FALSE(pair.b->write("1"));
  std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(pair.b->write("2"));
  std::this_thread::sleep_for(20ms);
  DoorSink door;
  ASSERT_FALSE(in->setSink([&](std::string_view c) { return door.write(c); }));
  EXPECT_TRUE(eventually([&] { return door.text() == "12"; })) << door.text();
  ASSERT_FALSE(pair.b->write("3"));
  EXPECT_TRUE(eventually([&] { return door.text() == "123"; })) << door.text();
  std::string chunk;
  EXPECT_EQ(in->next(chunk, input::Clock::now() + 30ms), input::Next::timedOut) << "a key went to the queue";

  in->clearSink();
  ASSERT_FALSE(pair.b->write("q"));
  ASSERT_EQ(in->next(chunk, input::Clock::now() + 5s), input::Next::chunk);
  EXPECT_EQ(chunk, "q");
  EXPECT_EQ(door.text(), "123");
  pair.a->close();
}

// A door that stops taking keys: the failed write drops the sink and wakes the waiting relay; a
// write under way holds clearSink() until it ends, and nothing reaches the door after it.
TEST(InputSink, FailedWriteWakesTheRelayAndClearSinkWaitsForAWriteUnderWay) {
  test_support::StreamPair pair = test_support::streamPair();
  base::BufReader reader(*pair.a);
  auto in = newInput(reader);
  DoorSink door;
  std::atomic<bool> failed{false};
  ASSERT_FALSE(in->setSink([&](std::string_view c) {
    base::Error err = door.write(c);
    if (err) failed = true;
    return err;
  }));
  {
    std::lock_guard lk(door.mu);
    door.hold = true;
  }
  ASSERT_FALSE(pair.b->write("a"));
  {
    std::unique_lock lk(door.mu);
    ASSERT_TRUE(door.cv.wait_for(lk, 5s, [&] { return door.writing; }));
  }
  std::atomic<bool> cleared{false};
  std::thread clearer([&] {
    in->clearSink();
    cleared = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(cleared) << "clearSink() returned while a write was under way";
  {
    std::lock_guard lk(door.mu);
    door.hold = false;
  }
  door.cv.notify_all();
  clearer.join();
  EXPECT_EQ(door.text(), "a");
  ASSERT_FALSE(pair.b->write("b"));
  std::string chunk;
  ASSERT_EQ(in->next(chunk, input::Clock::now() + 5s), input::Next::chunk);
  EXPECT_EQ(chunk, "b");

  // Now a failing door.
  {
    std::lock_guard lk(door.mu);
    door.fail = true;
  }
  ASSERT_FALSE(in->setSink([&](std::string_view c) {
    base::Error err = door.write(c);
    if (err) failed = true;
    return err;
  }));
  std::thread typist([&] {
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(pair.b->write("c"));
  });
  EXPECT_EQ(in->next(chunk, std::nullopt, [&] { return failed.load(); }), input::Next::interrupted);
  typist.join();
  ASSERT_FALSE(pair.b->write("d"));  // the sink is gone: queued for the menu
  ASSERT_EQ(in->next(chunk, input::Clock::now() + 5s), input::Next::chunk);
  EXPECT_EQ(chunk, "d");
  in->clearSink();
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

// Parking the reader for a game (an SSH channel, whose reads can pause): every key read before
// comes out of park() in order, also from a full queue with the reader waiting for room; nothing
// is read while parked; after unpark the reader goes on where the channel stands.
TEST(InputPark, KeysBeforeComeOutInOrderAndNothingIsReadUntilUnpark) {
  std::promise<std::shared_ptr<base::Stream>> playerSide;
  test_support::SSHServer server([&](std::shared_ptr<base::Stream> ch) { playerSide.set_value(std::move(ch)); });
  auto conn = server.connect();
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  std::shared_ptr<base::Stream> channel = test_support::openChannel(**conn);
  ASSERT_TRUE(channel);
  std::shared_ptr<base::Stream> player = playerSide.get_future().get();
  base::BufReader reader(*channel);
  auto in = newInput(reader);

  std::string sent;
  for (int i = 0; i < 40; ++i) {  // more chunks than the queue holds
    std::string piece = std::to_string(i) + ",";
    sent += piece;
    ASSERT_FALSE(player->write(piece));
    std::this_thread::sleep_for(1ms);
  }
  std::deque<std::string> typed;
  ASSERT_TRUE(in->park(typed, [&] { return ssh::pauseReads(*channel, true); }));
  std::string got;
  for (const std::string& chunk : typed) got += chunk;
  EXPECT_EQ(sent.compare(0, got.size(), got), 0) << got;

  ASSERT_FALSE(player->write("during"));
  sent += "during";
  std::string chunk;
  EXPECT_EQ(in->next(chunk, input::Clock::now() + 200ms), input::Next::timedOut) << "read while parked";

  ASSERT_TRUE(ssh::pauseReads(*channel, false));
  in->unpark();
  ASSERT_FALSE(player->closeWrite());
  while (in->next(chunk, input::Clock::now() + 5s) == input::Next::chunk) got += chunk;
  EXPECT_EQ(got, sent);
  EXPECT_TRUE(in->err().isEOF()) << in->err().message();
  player->close();
  in->stop();
  channel->close();
}

// A stream whose reads cannot pause is not parked: its reader goes on.
TEST(InputPark, AStreamThatCannotPauseIsNotParked) {
  test_support::StreamPair pair = test_support::streamPair();
  base::BufReader reader(*pair.a);
  auto in = newInput(reader);
  std::deque<std::string> typed;
  EXPECT_FALSE(in->park(typed, [] { return false; }));
  ASSERT_FALSE(pair.b->write("k"));
  std::string chunk;
  ASSERT_EQ(in->next(chunk, input::Clock::now() + 5s), input::Next::chunk);
  EXPECT_EQ(chunk, "k");
  pair.a->close();
}

}  // namespace
}  // namespace hub
