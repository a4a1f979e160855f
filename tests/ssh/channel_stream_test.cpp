// Channel streams over a real SSH connection between the server and client of src/ssh.
#include "src/ssh/client.h"
#include "src/ssh/bridge.h"
#include "src/ssh/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <optional>
#include <random>
#include <thread>

#include "tests/support/proc_counts.h"
#include "tests/support/ssh_server.h"
#include "tests/support/streams.h"
#include "tests/support/wait.h"

using namespace std::chrono_literals;
using TestServer = test_support::SSHServer;

namespace {

using test_support::openChannel;
using test_support::pattern;

// Writes data and ends the writing side from a thread of its own, while the caller reads.
std::string roundTrip(base::Stream& ch, const std::string& data) {
  std::thread writer([&] {
    EXPECT_FALSE(ch.write(data));
    EXPECT_FALSE(ch.closeWrite());
  });
  base::Error end;
  std::string got = test_support::readAll(ch, 20s, &end);
  writer.join();
  EXPECT_TRUE(end.isEOF()) << end.message();
  return got;
}

class RoundTrip : public testing::TestWithParam<size_t> {};

TEST_P(RoundTrip, EchoReturnsEveryByteInOrderThenEOF) {
  TestServer server;
  auto conn = server.connect();
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  auto ch = openChannel(**conn);
  ASSERT_TRUE(ch);
  std::string data = pattern(GetParam());
  EXPECT_EQ(roundTrip(*ch, data), data);
  ch->close();
}

INSTANTIATE_TEST_SUITE_P(Sizes, RoundTrip, testing::Values(0, 1, 2, 100, 5000, 200000));

}  // namespace

namespace {

// Server-side behaviours chosen by the first byte the client sends on a channel.
struct Behaviours {
  std::mutex mu;
  std::condition_variable cv;
  bool gateOpen = false;        // 'S' waits for it before reading
  std::string received;         // what 'S' and 'R' read (and how much 'T' read), once they hit EOF
  std::atomic<size_t> trickled{0};  // bytes 'T' has read so far
  bool receivedDone = false;

  void openGate() {
    {
      std::lock_guard lk(mu);
      gateOpen = true;
    }
    cv.notify_all();
  }
  void finish(std::string data) {
    {
      std::lock_guard lk(mu);
      received = std::move(data);
      receivedDone = true;
    }
    cv.notify_all();
  }
  std::optional<std::string> waitReceived(std::chrono::milliseconds limit = 20s) {
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, limit, [&] { return receivedDone; })) return std::nullopt;
    return received;
  }

  void run(std::shared_ptr<base::Stream> ch) {
    char kind;
    auto n = ch->read(&kind, 1);
    if (!n.ok()) return ch->close();
    switch (kind) {
      case 'E':  // echo
        return test_support::echo(std::move(ch));
      case 'S': {  // slow sink: reads nothing until the gate opens, then everything
        {
          std::unique_lock lk(mu);
          cv.wait_for(lk, 30s, [&] { return gateOpen; });
        }
        finish(test_support::readAll(*ch, 30s));
        return ch->close();
      }
      case 'W': {  // writes 16 MiB as fast as the client takes it
        (void)ch->write(pattern(8 << 20, 7));
        (void)ch->closeWrite();
        test_support::readAll(*ch, 30s);
        return ch->close();
      }
      case 'H': {  // reads to EOF, then answers on its still open writing side
        std::string got = test_support::readAll(*ch, 30s);
        (void)ch->write("got:" + got);
        (void)ch->closeWrite();
        return ch->close();
      }
      case 'R': {  // ends its writing side first, then keeps reading
        (void)ch->write("hello");
        (void)ch->closeWrite();
        finish(test_support::readAll(*ch, 30s));
        return ch->close();
      }
      case 'T': {  // trickles: 4 KiB every 2 ms until the gate opens, then reads the rest
        std::vector<char> buf(4096);
        for (;;) {
          {
            std::lock_guard lk(mu);
            if (gateOpen) break;
          }
          auto n = ch->read(buf.data(), buf.size());
          if (!n.ok()) break;
          trickled += *n;
          std::this_thread::sleep_for(2ms);
        }
        std::string rest = test_support::readAll(*ch, 30s);
        finish(std::to_string(trickled.load() + rest.size()));
        return ch->close();
      }
      case 'Z':  // never reads; ends when the channel fails
      default: {
        std::unique_lock lk(mu);
        cv.wait_for(lk, 30s, [&] { return gateOpen; });
        lk.unlock();
        return ch->close();
      }
    }
  }
};

class Channels : public testing::Test {
 protected:
  Behaviours behaviours;
  TestServer server{[this](std::shared_ptr<base::Stream> ch) { behaviours.run(std::move(ch)); }};

  void TearDown() override { behaviours.openGate(); }

  std::shared_ptr<ssh::ClientConnection> connect() {
    auto conn = server.connect();
    EXPECT_TRUE(conn.ok()) << conn.error().message();
    return conn.ok() ? *conn : nullptr;
  }
  std::shared_ptr<ssh::ChannelStream> openKind(ssh::ClientConnection& conn, char kind) {
    auto ch = openChannel(conn);
    if (ch) {
      EXPECT_FALSE(ch->write(std::string(1, kind)));
    }
    return ch;
  }
};

// Small round trips on a second channel of the same connection must keep working.
void expectFastEcho(ssh::ClientConnection& conn) {
  auto echo = openChannel(conn);
  ASSERT_TRUE(echo);
  ASSERT_FALSE(echo->write("E"));
  for (int i = 0; i < 50; ++i) {
    std::string msg = "ping " + std::to_string(i);
    ASSERT_FALSE(echo->write(msg));
    auto got = test_support::readExactly(*echo, msg.size(), 5s);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, msg);
  }
  echo->close();
}

TEST_F(Channels, SlowReaderOnServerHoldsBackItsWriterButNotAnotherChannel) {
  auto conn = connect();
  ASSERT_TRUE(conn);
  auto slow = openKind(*conn, 'S');
  ASSERT_TRUE(slow);
  const std::string data = pattern(8 << 20, 3);
  std::atomic<size_t> written{0};
  std::thread writer([&] {
    for (size_t off = 0; off < data.size(); off += 64 * 1024) {
      if (slow->write(std::string_view(data).substr(off, 64 * 1024))) return;
      written = off + 64 * 1024;
    }
    (void)slow->closeWrite();
  });
  // Wait until the writer makes no more progress (the queues and windows are full).
  size_t stalledAt = 0;
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    stalledAt = written.load();
    std::this_thread::sleep_for(250ms);
    if (written.load() == stalledAt) break;
  }
  expectFastEcho(*conn);
  // The writer is held back: only the queues and the SSH windows' worth got through.
  EXPECT_EQ(written.load(), stalledAt);
  EXPECT_LT(stalledAt, size_t{6} << 20);
  behaviours.openGate();
  writer.join();
  auto got = behaviours.waitReceived();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), data.size());
  EXPECT_TRUE(*got == data);
  slow->close();
}

TEST_F(Channels, SlowReaderOnClientHoldsBackTheServerButNotAnotherChannel) {
  auto conn = connect();
  ASSERT_TRUE(conn);
  auto bulk = openKind(*conn, 'W');
  ASSERT_TRUE(bulk);
  std::this_thread::sleep_for(300ms);  // the server writes while nobody reads here
  expectFastEcho(*conn);
  base::Error end;
  std::string got = test_support::readAll(*bulk, 30s, &end);
  EXPECT_TRUE(end.isEOF()) << end.message();
  EXPECT_EQ(got.size(), size_t{8} << 20);
  EXPECT_TRUE(got == pattern(8 << 20, 7));
  bulk->close();
}

// libssh's ssh_channel_read reopens the peer's window whatever it still holds, so a reader that
// frees a little at a time must not let the held bytes grow: what the writer got rid of stays
// within the queues and about two windows ahead of what the reader has taken.
TEST_F(Channels, TricklingReaderKeepsTheWriterCloseBehind) {
  auto conn = connect();
  ASSERT_TRUE(conn);
  auto ch = openKind(*conn, 'T');
  ASSERT_TRUE(ch);
  std::atomic<bool> stop{false};
  std::atomic<size_t> written{0};
  const std::string chunk(64 * 1024, 't');
  std::thread writer([&] {
    while (!stop && !ch->write(chunk)) written += chunk.size();
    (void)ch->closeWrite();
  });
  size_t worst = 0;
  for (int i = 0; i < 15; ++i) {
    std::this_thread::sleep_for(100ms);
    size_t w = written.load(), r = behaviours.trickled.load();
    worst = std::max(worst, w > r ? w - r : 0);
  }
  stop = true;
  behaviours.openGate();
  writer.join();
  EXPECT_GT(behaviours.trickled.load(), size_t{100} * 1024);  // it did trickle
  EXPECT_LT(worst, size_t{6} << 20);
  EXPECT_EQ(behaviours.waitReceived().value_or("(nothing)"), std::to_string(written.load()));
  ch->close();
}

TEST_F(Channels, ClientEndsWritingFirstAndStillReadsTheAnswer) {
  auto conn = connect();
  ASSERT_TRUE(conn);
  auto ch = openKind(*conn, 'H');
  ASSERT_TRUE(ch);
  ASSERT_FALSE(ch->write("question"));
  ASSERT_FALSE(ch->closeWrite());
  EXPECT_TRUE(ch->write("more"));  // writing after closeWrite fails
  base::Error end;
  EXPECT_EQ(test_support::readAll(*ch, 10s, &end), "got:question");
  EXPECT_TRUE(end.isEOF()) << end.message();
}

TEST_F(Channels, ServerEndsWritingFirstAndStillReadsTheClient) {
  auto conn = connect();
  ASSERT_TRUE(conn);
  auto ch = openKind(*conn, 'R');
  ASSERT_TRUE(ch);
  base::Error end;
  EXPECT_EQ(test_support::readAll(*ch, 10s, &end), "hello");
  EXPECT_TRUE(end.isEOF()) << end.message();
  ASSERT_FALSE(ch->write("late data"));
  ASSERT_FALSE(ch->closeWrite());
  EXPECT_EQ(behaviours.waitReceived().value_or("(nothing)"), "late data");
}

// A read deadline ends a wait with a timeout and takes nothing: the channel reads on afterwards,
// bytes already there win over a passed deadline, and a cleared deadline waits again.
TEST_F(Channels, ReadDeadlineEndsAWaitAndLeavesTheChannelUsable) {
  auto conn = connect();
  ASSERT_TRUE(conn);
  auto echo = openKind(*conn, 'E');
  ASSERT_TRUE(echo);
  char buf[16];
  auto start = std::chrono::steady_clock::now();
  echo->setReadDeadline(start + 150ms);
  base::Result<size_t> waited = echo->read(buf, sizeof buf);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().kind(), base::ErrorKind::timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);

  ASSERT_FALSE(echo->write("key"));
  std::string echoed;  // read under the passed deadline, which gives way to bytes that are there
  ASSERT_TRUE(test_support::waitUntil([&] {
    base::Result<size_t> n = echo->read(buf, sizeof buf);
    if (n.ok()) echoed.append(buf, *n);
    return echoed.size() >= 3;
  }, 5s));
  EXPECT_EQ(echoed, "key");

  echo->setReadDeadline(std::nullopt);
  auto later = std::async(std::launch::async, [&] { return echo->read(buf, sizeof buf); });
  EXPECT_EQ(later.wait_for(200ms), std::future_status::timeout) << "no deadline: the read waits";
  ASSERT_FALSE(echo->write("k"));
  ASSERT_EQ(later.wait_for(5s), std::future_status::ready);
  base::Result<size_t> got = later.get();
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(std::string_view(buf, *got), "k");
  echo->close();
}

// waitSent: back once what was written has gone to the connection; at its limit while the peer
// takes nothing more.
TEST_F(Channels, WaitSentReturnsOnceTheBytesWentOrAtItsLimit) {
  auto conn = connect();
  ASSERT_TRUE(conn);
  auto echo = openKind(*conn, 'E');
  auto stuck = openKind(*conn, 'Z');
  ASSERT_TRUE(echo && stuck);
  ASSERT_FALSE(echo->write("answer"));
  auto start = std::chrono::steady_clock::now();
  echo->waitSent(20s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  auto back = test_support::readExactly(*echo, 6, 10s);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, "answer");

  const std::string big = pattern(8 << 20);
  auto writing = std::async(std::launch::async, [&] { return stuck->write(big); });
  std::this_thread::sleep_for(200ms);  // the window is full and the queue holds the rest
  start = std::chrono::steady_clock::now();
  stuck->waitSent(300ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
  stuck->close();
  EXPECT_EQ(writing.get().kind(), base::ErrorKind::closed);
  echo->close();
}

// The write limit: a writer whose peer takes nothing fails once it has waited that long for room,
// and the channel ends with it (its reader sees the close), as if the channel had closed. Without
// a limit the same writer waits on. A peer that reads slowly but steadily is not cut off.
TEST_F(Channels, AWriteWaitingPastTheWriteLimitFailsAndClosesTheChannel) {
  auto conn = connect();
  ASSERT_TRUE(conn);
  auto stuck = openKind(*conn, 'Z');
  ASSERT_TRUE(stuck);
  stuck->setWriteLimit(300ms);
  const std::string big = pattern(8 << 20);
  auto start = std::chrono::steady_clock::now();
  base::Error err = stuck->write(big);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(err.isTimeout()) << err.message();
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 5s);
  char buf[8];
  EXPECT_EQ(stuck->read(buf, sizeof buf).error().kind(), base::ErrorKind::closed) << "the channel ended with the write";
  EXPECT_EQ(stuck->write("x").kind(), base::ErrorKind::closed);

  auto unlimited = openKind(*conn, 'Z');
  ASSERT_TRUE(unlimited);
  auto writing = std::async(std::launch::async, [&] { return unlimited->write(big); });
  EXPECT_EQ(writing.wait_for(700ms), std::future_status::timeout) << "no limit: the writer waits on";
  unlimited->close();
  EXPECT_EQ(writing.get().kind(), base::ErrorKind::closed);

  // A slow reader (4 KiB every 2 ms) takes 8 MiB in about 4 s: each wait for room is short, so a
  // 1 s limit never runs out.
  auto slow = openKind(*conn, 'T');
  ASSERT_TRUE(slow);
  slow->setWriteLimit(1s);
  EXPECT_FALSE(slow->write(pattern(2 << 20)));
  behaviours.openGate();
  slow->close();
  expectFastEcho(*conn);
}

TEST_F(Channels, CloseFromAnotherThreadWakesABlockedReadAndABlockedWrite) {
  auto conn = connect();
  ASSERT_TRUE(conn);
  auto reading = openKind(*conn, 'Z');
  auto writing = openKind(*conn, 'Z');
  ASSERT_TRUE(reading && writing);
  auto readResult = std::async(std::launch::async, [&] {
    char buf[10];
    return reading->read(buf, sizeof buf).error();
  });
  // Made before the writer starts: under ThreadSanitizer on a busy machine making 8 MiB alone can
  // take longer than the waits below.
  const std::string big = pattern(8 << 20);
  auto writeResult = std::async(std::launch::async, [&] { return writing->write(big); });
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(readResult.wait_for(0ms), std::future_status::timeout);
  EXPECT_EQ(writeResult.wait_for(0ms), std::future_status::timeout);
  reading->close();
  writing->close();
  ASSERT_EQ(readResult.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(writeResult.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(readResult.get().kind(), base::ErrorKind::closed);
  EXPECT_EQ(writeResult.get().kind(), base::ErrorKind::closed);
}

TEST_F(Channels, ManyChannelsAtOnceOnOneConnection) {
  auto conn = connect();
  ASSERT_TRUE(conn);
  constexpr int kChannels = 40;
  std::vector<std::thread> players;
  std::atomic<int> good{0};
  for (int i = 0; i < kChannels; ++i) {
    players.emplace_back([&, i] {
      auto ch = openKind(*conn, 'E');
      if (!ch) return;
      std::string data = pattern(50000 + static_cast<size_t>(i), static_cast<unsigned>(i));
      if (roundTrip(*ch, data) == data) ++good;
      ch->close();
    });
  }
  for (auto& t : players) t.join();
  EXPECT_EQ(good.load(), kChannels);
}

TEST_F(Channels, ConnectionEndFailsItsStreamsOnBothSides) {
  auto conn = connect();
  ASSERT_TRUE(conn);
  auto ch = openKind(*conn, 'Z');
  ASSERT_TRUE(ch);
  auto readResult = std::async(std::launch::async, [&] {
    char buf[10];
    return ch->read(buf, sizeof buf).error();
  });
  std::this_thread::sleep_for(100ms);
  conn->close();
  ASSERT_EQ(readResult.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(readResult.get());
  EXPECT_TRUE(ch->write("x"));
  EXPECT_TRUE(conn->wait());
  auto late = conn->openDirectTcpip("h", 1, "0.0.0.0", 0);
  EXPECT_FALSE(late.ok());
  EXPECT_TRUE(server.waitEnded(1));  // the server side's 'Z' handler ended with its channel
}

TEST(ChannelLifetime, NoThreadOrDescriptorOutlivesThousandsOfChannels) {
  int fdsBefore = test_support::openFiles(::getpid());
  int threadsBefore = test_support::threads(::getpid());
  {
    TestServer server;
    std::vector<std::shared_ptr<ssh::ClientConnection>> conns;
    for (int c = 0; c < 4; ++c) {
      auto conn = server.connect();
      ASSERT_TRUE(conn.ok()) << conn.error().message();
      conns.push_back(*conn);
    }
    std::vector<std::shared_ptr<base::Stream>> leftOpen;
    for (int i = 0; i < 2000; ++i) {
      auto ch = openChannel(*conns[static_cast<size_t>(i) % conns.size()]);
      ASSERT_TRUE(ch);
      if (i % 100 == 0) {  // some are still open when their connection ends
        leftOpen.push_back(ch);
        continue;
      }
      ASSERT_EQ(roundTrip(*ch, "x"), "x");
      ch->close();
    }
    for (auto& conn : conns) conn->close();
    conns.clear();
    EXPECT_TRUE(server.waitEnded(4));
  }
  EXPECT_EQ(test_support::openFiles(::getpid()), fdsBefore);
  EXPECT_EQ(test_support::threads(::getpid()), threadsBefore);
}

TEST(ClientLogin, WrongPasswordIsRefusedAndCountedOnce) {
  TestServer server;
  auto conn = server.connect("wrong");
  ASSERT_FALSE(conn.ok());
  EXPECT_NE(conn.error().message().find("refused"), std::string::npos) << conn.error().message();
  EXPECT_TRUE(server.waitEnded(1));
  EXPECT_EQ(server.attempts(), 1);
}

TEST(ClientLogin, HostKeyCheckSeesTheServerKeyAndCanRefuseIt) {
  TestServer server;
  std::string seen;
  auto settings = server.clientSettings();
  settings.checkHostKey = [&](const ssh::Key& key) {
    seen = key.typeName();
    return base::Error("hub key changed");
  };
  auto conn = ssh::ClientConnection::connect(settings);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().message(), "hub key changed");
  EXPECT_EQ(seen, "ssh-ed25519");
  EXPECT_TRUE(server.waitEnded(1));
  EXPECT_EQ(server.attempts(), 0);  // no password was sent to a refused key
}

TEST(ClientLogin, NothingListeningFailsWithinTheTimeout) {
  ssh::ClientSettings s;
  s.host = std::string("127.0.0.1");
  s.port = std::string("1");
  s.connectTimeout = 2s;
  auto conn = ssh::ClientConnection::connect(s);
  EXPECT_FALSE(conn.ok());
}

}  // namespace
