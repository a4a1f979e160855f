// Bridges between a channel and a TCP socket, carried by the client connection's owner thread,
// against a real server of src/ssh. "far" is the test's end of the socket; the bridge holds "near".
#include "src/ssh/bridge.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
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

void setBuffer(net::TcpConn& c, int option, int bytes) {
  ASSERT_EQ(::setsockopt(c.fd(), SOL_SOCKET, option, &bytes, sizeof bytes), 0);
}

// A connected client, one channel to the server's handler, and a loopback socket pair.
struct Bridged {
  explicit Bridged(std::function<void(std::shared_ptr<base::Stream>)> handler) : server(std::move(handler)) {
    auto c = server.connect();
    EXPECT_TRUE(c.ok()) << c.error().message();
    if (!c.ok()) return;
    conn = *c;
    channel = openChannel(*conn);
    auto pair = test_support::streamPair();
    near = std::move(pair.a);
    far = std::move(pair.b);
  }
  ~Bridged() {
    if (channel) channel->close();
    if (conn) conn->close();
  }
  TestServer server;
  std::shared_ptr<ssh::ClientConnection> conn;
  std::shared_ptr<ssh::ChannelStream> channel;
  std::unique_ptr<net::TcpConn> near, far;
};

// Starts a bridge of b's channel in mode.
std::unique_ptr<ssh::Bridge> startBridge(Bridged& b, ssh::BridgeMode mode, std::function<void()> onEnd = {}) {
  return ssh::Bridge::start(b.channel, b.near->fd(), mode, std::move(onEnd));
}

const char* modeName(ssh::BridgeMode mode) { return mode == ssh::BridgeMode::both ? "both ways" : "lent"; }

class BridgeRoundTrip : public testing::TestWithParam<size_t> {};
class BridgeEachMode : public testing::TestWithParam<ssh::BridgeMode> {};

// Bytes written to the channel before the bridge go first; the echo comes back whole and in order;
// the socket's end reaches the server as EOF and ends the bridge.
TEST_P(BridgeRoundTrip, EchoComesBackWholeThenSocketEndReachesTheServer) {
  std::atomic<bool> serverSawEOF{false};
  Bridged b([&](std::shared_ptr<base::Stream> ch) {
    std::vector<char> buf(16 * 1024);
    for (;;) {
      auto n = ch->read(buf.data(), buf.size());
      if (!n.ok()) {
        serverSawEOF = n.error().isEOF();
        break;
      }
      if (ch->write(std::string_view(buf.data(), *n))) break;
    }
    ch->close();
  });
  ASSERT_TRUE(b.channel);
  ASSERT_FALSE(b.channel->write("first:"));
  auto bridge = ssh::Bridge::start(b.channel, b.near->fd());
  ASSERT_TRUE(bridge);

  std::string data = pattern(GetParam());
  std::thread writer([&] { EXPECT_FALSE(b.far->write(data)); });
  auto got = test_support::readExactly(*b.far, 6 + data.size(), 20s);
  writer.join();
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_TRUE(*got == "first:" + data);

  ASSERT_FALSE(b.far->closeWrite());
  EXPECT_EQ(bridge->wait(), ssh::BridgeEnd::socket);
  EXPECT_TRUE(test_support::waitUntil([&] { return serverSawEOF.load(); }));
}

INSTANTIATE_TEST_SUITE_P(Sizes, BridgeRoundTrip, testing::Values(1, 100, 70'000, 3'000'000));

// The server's EOF ends the bridge only after every byte before it is on the socket, and the
// socket stays open (the caller closes it).
TEST_P(BridgeEachMode, ServerEOFEndsTheBridgeAfterItsLastBytes) {
  const std::string last = pattern(600'000, 3);
  Bridged b([&](std::shared_ptr<base::Stream> ch) {
    (void)ch->write(last);
    (void)ch->closeWrite();
    (void)test_support::readAll(*ch, 10s);  // until the client closes the channel
    ch->close();
  });
  ASSERT_TRUE(b.channel);
  auto bridge = startBridge(b, GetParam());
  ASSERT_TRUE(bridge);
  auto got = test_support::readExactly(*b.far, last.size(), 20s);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_TRUE(*got == last);
  EXPECT_EQ(bridge->wait(), ssh::BridgeEnd::channel);
  char byte;
  auto after = b.channel->read(&byte, 1);  // the stream itself reads the EOF the bridge saw
  EXPECT_TRUE(!after.ok() && after.error().isEOF());
  b.near->close();
  base::Error end;
  EXPECT_EQ(test_support::readAll(*b.far, 5s, &end), "");
  EXPECT_TRUE(end.isEOF()) << end.message();
}

// A socket reader that stops reading stops the server's writer not far behind (nothing piles up
// in the bridge), and every byte arrives once it reads again.
TEST(Bridge, SlowSocketReaderHoldsBackTheServer) {
  constexpr size_t kTotal = 24u << 20;
  std::atomic<size_t> written{0};
  Bridged b([&](std::shared_ptr<base::Stream> ch) {
    const std::string chunk = pattern(64 * 1024, 5);
    while (written < kTotal) {
      if (ch->write(chunk)) break;
      written += chunk.size();
    }
    (void)ch->closeWrite();
    std::string rest = test_support::readAll(*ch, 10s);
    ch->close();
  });
  ASSERT_TRUE(b.channel);
  setBuffer(*b.near, SO_SNDBUF, 64 * 1024);
  setBuffer(*b.far, SO_RCVBUF, 64 * 1024);
  auto bridge = ssh::Bridge::start(b.channel, b.near->fd());
  ASSERT_TRUE(bridge);
  std::this_thread::sleep_for(400ms);
  EXPECT_LT(written.load(), 8u << 20) << "the bridge did not hold the writer back";

  const std::string chunk = pattern(64 * 1024, 5);
  size_t got = 0;
  bool same = true;
  while (got < kTotal) {
    auto part = test_support::readExactly(*b.far, chunk.size(), 20s);
    ASSERT_TRUE(part.ok()) << part.error().message() << " after " << got;
    same = same && *part == chunk;
    got += part->size();
  }
  EXPECT_TRUE(same);
  EXPECT_EQ(bridge->wait(), ssh::BridgeEnd::channel);
}

// A server that does not read holds back the socket's writer: the bridge reads the socket only
// while the channel's window has room (a door flooding a player who does not read grows nothing).
TEST_P(BridgeEachMode, ServerNotReadingHoldsBackTheSocketWriter) {
  constexpr size_t kTotal = 24u << 20;
  std::mutex mu;
  std::condition_variable cv;
  bool gate = false;
  std::string received;
  Bridged b([&](std::shared_ptr<base::Stream> ch) {
    {
      std::unique_lock lk(mu);
      cv.wait_for(lk, 10s, [&] { return gate; });
    }
    std::string all = test_support::readAll(*ch, 20s);
    ch->close();
    {
      std::lock_guard lk(mu);
      received = std::move(all);
      gate = false;
    }
    cv.notify_all();
  });
  ASSERT_TRUE(b.channel);
  setBuffer(*b.far, SO_SNDBUF, 64 * 1024);
  setBuffer(*b.near, SO_RCVBUF, 64 * 1024);
  auto bridge = startBridge(b, GetParam());
  ASSERT_TRUE(bridge);
  std::atomic<size_t> sent{0};
  const std::string chunk = pattern(64 * 1024, 9);
  std::thread writer([&] {
    while (sent < kTotal) {
      if (b.far->write(chunk)) return;
      sent += chunk.size();
    }
    (void)b.far->closeWrite();
  });
  std::this_thread::sleep_for(400ms);
  EXPECT_LT(sent.load(), 8u << 20) << "the bridge read on while the server's window was shut";
  {
    std::lock_guard lk(mu);
    gate = true;
  }
  cv.notify_all();
  writer.join();
  EXPECT_EQ(bridge->wait(), ssh::BridgeEnd::socket);
  if (GetParam() == ssh::BridgeMode::lent) {
    EXPECT_FALSE(b.channel->closeWrite());  // the socket's end left EOF to us
  }
  std::unique_lock lk(mu);
  ASSERT_TRUE(cv.wait_for(lk, 20s, [&] { return !gate; }));
  ASSERT_EQ(received.size(), kTotal);
  bool same = true;
  for (size_t i = 0; i < kTotal; i += chunk.size()) same = same && received.compare(i, chunk.size(), chunk) == 0;
  EXPECT_TRUE(same);
}

// Every way to end an idle bridge wakes wait(), from another thread; nothing is left behind.
TEST(Bridge, EveryEndWakesTheWaiterAndLeavesNoFdsOrThreads) {
  struct Case {
    const char* name;
    std::function<void(Bridged&, ssh::Bridge&)> end;
    ssh::BridgeEnd want;
  };
  const Case cases[] = {
      {"Bridge::close", [](Bridged&, ssh::Bridge& br) { br.close(); }, ssh::BridgeEnd::closed},
      {"socket shut down", [](Bridged& b, ssh::Bridge&) { b.near->close(); }, ssh::BridgeEnd::socket},
      {"far end reset", [](Bridged& b, ssh::Bridge&) {
         struct linger l{1, 0};
         ::setsockopt(b.far->fd(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
         b.far.reset();
       }, ssh::BridgeEnd::socket},
      {"connection closed", [](Bridged& b, ssh::Bridge&) { b.conn->close(); }, ssh::BridgeEnd::closed},
      {"channel closed by the server", [](Bridged&, ssh::Bridge&) {}, ssh::BridgeEnd::channel},
  };
  int fdsBefore = test_support::openFiles(::getpid());
  int threadsBefore = test_support::threads(::getpid());
  for (ssh::BridgeMode mode : {ssh::BridgeMode::both, ssh::BridgeMode::lent}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(modeName(mode));
      bool serverCloses = c.want == ssh::BridgeEnd::channel;
      {
        // The server closes its channel only once the bridge runs: a channel closed before would
        // not be bridged at all.
        std::promise<void> started;
        std::shared_future<void> bridgeRuns = started.get_future().share();
        Bridged b([serverCloses, bridgeRuns](std::shared_ptr<base::Stream> ch) {
          if (serverCloses) {
            (void)bridgeRuns.wait_for(10s);
            ch->close();
            return;
          }
          (void)test_support::readAll(*ch, 10s);
          ch->close();
        });
        ASSERT_TRUE(b.channel);
        std::atomic<bool> onEndRan{false};
        auto bridge = startBridge(b, mode, [&] { onEndRan = true; });
        ASSERT_TRUE(bridge);
        started.set_value();
        std::this_thread::sleep_for(50ms);  // the end comes to a bridge that waits idle in the loop
        std::thread ender([&] { c.end(b, *bridge); });
        EXPECT_EQ(bridge->wait(), c.want);
        EXPECT_TRUE(onEndRan) << "onEnd runs before wait() returns";
        ender.join();
        bridge.reset();
      }
    }
  }
  test_support::waitUntil([&] { return test_support::threads(::getpid()) == threadsBefore; });
  EXPECT_EQ(test_support::openFiles(::getpid()), fdsBefore);
  EXPECT_EQ(test_support::threads(::getpid()), threadsBefore);
}

INSTANTIATE_TEST_SUITE_P(Modes, BridgeEachMode, testing::Values(ssh::BridgeMode::both, ssh::BridgeMode::lent),
                         [](const testing::TestParamInfo<ssh::BridgeMode>& info) {
                           return std::string(info.param == ssh::BridgeMode::both ? "Both" : "Lent");
                         });

// A lent channel (a player's keys to a door, the door's output back): both ways while lent; the
// socket's end gives the channel back open, without EOF, with the bytes that came after it for the
// stream's reader; it can be lent again, and the stream's own writes follow the socket's bytes in
// order.
TEST(Bridge, LentChannelIsGivenBackAtTheSocketsEnd) {
  std::promise<std::shared_ptr<base::Stream>> serverSide;
  Bridged b([&](std::shared_ptr<base::Stream> ch) { serverSide.set_value(std::move(ch)); });
  ASSERT_TRUE(b.channel);
  std::shared_ptr<base::Stream> player = serverSide.get_future().get();

  ASSERT_FALSE(player->write("typed"));  // before the bridge: waits in the channel, goes first
  const std::string door = pattern(300'000, 21);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto pair = test_support::streamPair();
    std::atomic<bool> over{false};
    auto bridge = ssh::Bridge::start(b.channel, pair.a->fd(), ssh::BridgeMode::lent, [&] { over = true; });
    ASSERT_TRUE(bridge);
    const std::string keys = pattern(100'000, 30 + round);
    ASSERT_FALSE(player->write(keys));
    auto atDoor = test_support::readExactly(*pair.b, keys.size() + (round == 0 ? 5 : 0), 20s);
    ASSERT_TRUE(atDoor.ok()) << atDoor.error().message();
    EXPECT_TRUE(*atDoor == (round == 0 ? "typed" + keys : keys));
    std::thread doorWriter([&] {
      EXPECT_FALSE(pair.b->write(door));
      EXPECT_FALSE(pair.b->closeWrite());
    });
    auto atPlayer = test_support::readExactly(*player, door.size(), 20s);
    ASSERT_TRUE(atPlayer.ok()) << atPlayer.error().message();
    EXPECT_TRUE(*atPlayer == door);
    EXPECT_EQ(bridge->wait(), ssh::BridgeEnd::socket);
    EXPECT_TRUE(over);
    doorWriter.join();
    bridge.reset();
    pair.a->close();
    EXPECT_EQ(test_support::readAll(*pair.b, 5s), "");

    ASSERT_FALSE(player->write("after"));  // the channel is the stream's again
    auto after = test_support::readExactly(*b.channel, 5, 10s);
    ASSERT_TRUE(after.ok()) << after.error().message();
    EXPECT_EQ(*after, "after");
    ASSERT_FALSE(b.channel->write(round == 0 ? "menu" : "bye"));
    auto written = test_support::readExactly(*player, round == 0 ? 4 : 3, 10s);  // not an EOF
    ASSERT_TRUE(written.ok()) << written.error().message();
    EXPECT_EQ(*written, round == 0 ? "menu" : "bye");
  }
  ASSERT_FALSE(b.channel->closeWrite());
  base::Error end;
  EXPECT_EQ(test_support::readAll(*player, 10s, &end), "");
  EXPECT_TRUE(end.isEOF()) << end.message();
  player->close();
}

// A socket that takes none of the channel's bytes for the stall limit ends a lent bridge (a door
// BBS that stopped reading); the channel stays open for its stream.
TEST(Bridge, LentChannelEndsWhenTheSocketTakesNothing) {
  std::promise<std::shared_ptr<base::Stream>> serverSide;
  Bridged b([&](std::shared_ptr<base::Stream> ch) { serverSide.set_value(std::move(ch)); });
  ASSERT_TRUE(b.channel);
  std::shared_ptr<base::Stream> player = serverSide.get_future().get();
  setBuffer(*b.near, SO_SNDBUF, 64 * 1024);
  setBuffer(*b.far, SO_RCVBUF, 64 * 1024);
  auto t0 = std::chrono::steady_clock::now();
  auto bridge = ssh::Bridge::start(b.channel, b.near->fd(), ssh::BridgeMode::lent, {}, 300ms);
  ASSERT_TRUE(bridge);
  std::thread typist([&] {
    const std::string keys(64 * 1024, 'k');
    while (!player->write(keys)) {
    }
  });
  EXPECT_EQ(bridge->wait(), ssh::BridgeEnd::socket);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 300ms);
  ASSERT_FALSE(b.channel->write("menu"));
  auto menu = test_support::readExactly(*player, 4, 10s);
  ASSERT_TRUE(menu.ok()) << menu.error().message();
  EXPECT_EQ(*menu, "menu");
  player->close();
  typist.join();
}

// (Only a channel of the SSH layer can be bridged at all: Bridge::start takes nothing else.)
TEST(Bridge, OnlyAnOpenChannelOfTheSSHLayerCanBeBridged) {
  Bridged b([](std::shared_ptr<base::Stream> ch) {
    (void)test_support::readAll(*ch, 10s);
    ch->close();
  });
  ASSERT_TRUE(b.channel);
  auto first = ssh::Bridge::start(b.channel, b.near->fd());
  ASSERT_TRUE(first);
  EXPECT_FALSE(ssh::Bridge::start(b.channel, b.near->fd())) << "a second bridge on the same channel";
  first.reset();
  b.channel->close();
  EXPECT_FALSE(ssh::Bridge::start(b.channel, b.near->fd()));
}

}  // namespace

namespace {

// A server's channel bridges the same way (the hub could carry a player to a door like this).
TEST(Bridge, ServerChannelBridgesToASocket) {
  auto pair = test_support::streamPair();
  std::atomic<int> end{-1};
  TestServer server([&](std::shared_ptr<ssh::ChannelStream> ch) {
    auto bridge = ssh::Bridge::start(ch, pair.a->fd());
    if (!bridge) {
      ch->close();
      return;
    }
    end = static_cast<int>(bridge->wait());
    ch->close();
  });
  auto conn = server.connect();
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  auto ch = openChannel(**conn);
  ASSERT_TRUE(ch);
  const std::string there = pattern(200'000, 11), back = pattern(300'000, 12);
  std::thread writer([&] {
    EXPECT_FALSE(ch->write(there));
    EXPECT_FALSE(pair.b->write(back));
  });
  auto atDoor = test_support::readExactly(*pair.b, there.size(), 20s);
  auto atClient = test_support::readExactly(*ch, back.size(), 20s);
  writer.join();
  ASSERT_TRUE(atDoor.ok()) << atDoor.error().message();
  ASSERT_TRUE(atClient.ok()) << atClient.error().message();
  EXPECT_TRUE(*atDoor == there);
  EXPECT_TRUE(*atClient == back);
  EXPECT_FALSE(ch->closeWrite());
  test_support::waitUntil([&] { return end.load() >= 0; });
  EXPECT_EQ(end.load(), static_cast<int>(ssh::BridgeEnd::channel));
  ch->close();
}

}  // namespace
