/*
 * Plays both neighbours of relayServer over loopback: a plain TCP client stands for the BBS, and
 * the far end of an SSH channel stands for the hub. A test adjusts cfg, tm or hub, starts the
 * server, writes an rlogin start and then compares the bytes that come out at each side and the
 * log lines. The serving thread, the relays and the SSH server run beside the test body, so the
 * tests wait on the log or on FakeDialer's condition variable before they count anything. The last
 * test puts the real tunnel in the dialer's place.
 */
#include "src/connector/relay.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "src/connector/tunnel.h"
#include "src/rlogin/handshake.h"
#include "tests/support/log_capture.h"
#include "tests/support/proc_counts.h"
#include "tests/support/ssh_server.h"
#include "tests/support/streams.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace connector {
namespace {

using namespace std::chrono_literals;
using test_support::LogCapture;

// The leading NUL is added as a one-character string because a literal that starts with NUL would
// convert to an empty std::string.
const std::string kApology = std::string(1, '\0') +
                             "\r\nSorry, the Quorvel can't be reached right now. Please try again later.\r\n";

// A stream whose writes fail, for a hub channel that breaks at once.
class BrokenStream : public hubChannel {
 public:
  bool carry(net::TcpConn&) override { return false; }
  base::Result<size_t> read(char*, size_t) override { return base::Error::eof(); }
  base::Error write(std::string_view) override { return base::Error("channel write failed"); }
  base::Error closeWrite() override { return base::Error(); }
  void close() override {}
  void setReadDeadline(Deadline) override {}  // reads never wait
};

// Hands out the channels of one real SSH connection to an SSH server of src/ssh, the road the
// connector ships (each relay an ssh::Bridge), and keeps the server's ends; or fails.
class FakeDialer : public dialer {
 public:
  // One SSH connection is made here and shared by every dial(). If it fails, client_ stays null
  // and dial() reports an error instead of using it.
  FakeDialer() {
    auto conn = server_.connect();
    EXPECT_TRUE(conn.ok()) << conn.error().message();
    if (conn.ok()) client_ = *conn;
  }
  ~FakeDialer() override {
    if (client_) client_->close();
  }

  // failWith wins over broken, and both are checked before any channel is opened. The lock ends
  // with the inner block because the server's callback needs mu_ to store its end of the new
  // channel.
  base::Result<std::shared_ptr<hubChannel>> dial() override {
    {
      std::lock_guard lock(mu_);
      if (!failWith.empty()) return base::Error(failWith);
      if (broken) return std::shared_ptr<hubChannel>(std::make_shared<BrokenStream>());
    }
    if (!client_) return base::Error("no SSH connection");
    auto opened = client_->openDirectTcpip("127.0.0.1", 513, "0.0.0.0", 0);
    if (!opened.ok()) return opened.error();
    return sshHubChannel(std::move(*opened));
  }
  /// Waits for the i-th channel's hub end.
  std::shared_ptr<base::Stream> hubEnd(size_t i) {
    // Ends are numbered in the order the server received them, so index 1 needs two channels to
    // have arrived. After ten seconds without it the result is null, which callers must check.
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, 10s, [&] { return hubEnds_.size() > i; })) return nullptr;
    return hubEnds_[i];
  }

  // Any text here makes dial() fail with exactly that message. Tests set this and broken without
  // the lock, so they do it before startServer().
  std::string failWith;
  bool broken = false;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<base::Stream>> hubEnds_;  // guarded by mu_
  // Declared after the mutex, the condition variable and the vector because its callback uses all
  // three: members are destroyed in reverse order, so these outlive the server.
  test_support::SSHServer server_{[this](std::shared_ptr<base::Stream> channel) {
    {
      std::lock_guard lock(mu_);
      hubEnds_.push_back(std::move(channel));
    }
    // Notified after the lock is released, so a woken hubEnd() can take the mutex at once.
    cv_.notify_all();
  }};
  std::shared_ptr<ssh::ClientConnection> client_;
};

// Member order matters: hub, cfg and tm come before server and so outlive it.
class RelayTest : public ::testing::Test {
 protected:
  RelayTest() {
    cfg.Tag = "ABC";
    cfg.LocalIf = "127.0.0.1";
    // Port 0 lets the system pick a free port; server->address() then tells which one.
    cfg.LocalPort = "0";
    // A short pause keeps the apology tests quick.
    // UnreachableHubGetsTheApologyThenTheConnectionCloses measures against this same value.
    tm.apology = 100ms;
  }
  // Also runs when an ASSERT leaves a test early. Destroying a std::thread that is still joinable
  // would terminate the whole test program.
  ~RelayTest() override { stopServer(); }

  // listen() comes before the thread starts, so address() is usable on return and an early
  // connection waits in the listen queue until serve() takes it.
  void startServer() {
    server = std::make_unique<relayServer>(cfg, hub, tm);
    ASSERT_FALSE(server->listen());
    serving = std::thread([this] { server->serve(); });
  }
  // stop() has to precede join(), as serve() runs until told to end, and the object is freed only
  // once its thread is gone. A second call finds server null and returns, so a test may stop the
  // server itself before the destructor does.
  void stopServer() {
    if (!server) return;
    server->stop();
    serving.join();
    server.reset();
  }
  std::unique_ptr<net::TcpConn> connectBBS() {
    auto conn = net::dial(server->address(), 5s);
    EXPECT_TRUE(conn.ok()) << conn.error().message();
    return conn.ok() ? std::move(*conn) : nullptr;
  }
  // For example, start("pw", "Bob", "lord", "9600") gives NUL, pw, NUL, Bob, NUL, lord/9600, NUL.
  // With terminal and speed both empty the last field is empty, without a slash.
  static std::string start(const std::string& password, const std::string& user, const std::string& terminal,
                           const std::string& speed) {
    return rlogin::Handshake{password, user, terminal, speed}.Bytes();
  }

  LogCapture log;
  FakeDialer hub;
  config cfg;
  timing tm;
  std::unique_ptr<relayServer> server;
  std::thread serving;
};

// The tag counts as present only when the whole of "[ABC]" stands at the very start in the same
// case. A leading space, lower case or a missing bracket therefore gets the full tag put in front,
// even if the result looks doubled.
TEST(TagUserTest, PrefixIsAddedUnlessAlreadyThereByteForByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"Bob", "[ABC]Bob"},           {"[ABC]Bob", "[ABC]Bob"}, {"[abc]Bob", "[ABC][abc]Bob"},
      {"", "[ABC]"},                 {"[ABC", "[ABC][ABC"},    {"[ABC]", "[ABC]"},
      {" [ABC]Bob", "[ABC] [ABC]Bob"}};
  for (const auto& [user, want] : cases) EXPECT_EQ(tagUser("ABC", user), want) << user;
}

TEST_F(RelayTest, CarriesTheTaggedStartAndTheKeysBehindItToTheHubAndBack) {
  struct Case {
    std::string user, terminal, speed;
    std::string wantUser, wantTerminalField, wantLog;
  };
  const Case cases[] = {
      {"Bob", "lord", "38400", "[ABC]Bob", "lord/38400", "[ABC]Bob connected to hub, door: \"lord\""},
      {"[ABC]Ann", "", "", "[ABC]Ann", "", "[ABC]Ann connected to hub, door: \"\""},
      {"[abc]Cy", "tw2002", "", "[ABC][abc]Cy", "tw2002", "[ABC][abc]Cy connected to hub, door: \"tw2002\""},
      // A terminal type is passed on as it came; the log calls it what it is, a menu launch.
      {"Dee", "TMUX-256COLOR", "38400", "[ABC]Dee", "TMUX-256COLOR/38400",
       "[ABC]Dee connected to hub, menu (terminal type \"TMUX-256COLOR\")"},
  };
  startServer();
  // Connections are made one after another on one server, so the n-th case owns the n-th channel.
  size_t channel = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    auto bbs = connectBBS();
    ASSERT_TRUE(bbs);
    // The keys travel in the same packet as the start-up.
    ASSERT_FALSE(bbs->write(start("pw", c.user, c.terminal, c.speed) + "keys\r"));
    auto hubEnd = hub.hubEnd(channel++);
    ASSERT_TRUE(hubEnd);
    // Only the user field differs from what the BBS sent. The keys must follow the last NUL
    // directly, which shows that bytes read along with the start are neither lost nor reordered.
    std::string want = std::string(1, '\0') + "pw" + '\0' + c.wantUser + '\0' + c.wantTerminalField + '\0' + "keys\r";
    auto got = test_support::readExactly(*hubEnd, want.size());
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, want);
    ASSERT_TRUE(log.waitForPrefix(c.wantLog));

    // The hub's acknowledgement and output go back as they come.
    ASSERT_FALSE(hubEnd->write(std::string(1, '\0') + "menu\r\n"));
    // Seven bytes: the NUL and the six of "menu\r\n". An exact count is needed because the
    // connection stays open and a read to the end would wait.
    auto back = test_support::readExactly(*bbs, 7);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, std::string(1, '\0') + "menu\r\n");
    bbs->close();
    hubEnd->close();
  }
}

// "bye" is written just before the close and must still reach the hub ahead of the end of data.
TEST_F(RelayTest, BBSHangingUpSendsEndOfDataAndEndsTheRelay) {
  startServer();
  auto bbs = connectBBS();
  ASSERT_FALSE(bbs->write(start("pw", "Bob", "", "") + "bye"));
  auto hubEnd = hub.hubEnd(0);
  ASSERT_TRUE(hubEnd);
  bbs->close();
  base::Error end;
  std::string got = test_support::readAll(*hubEnd, 10s, &end);
  EXPECT_TRUE(end.isEOF()) << end.message();
  EXPECT_EQ(got, start("pw", "[ABC]Bob", "", "") + "bye");
  // Waiting first lets the relay finish; the count then shows that one line is logged although two
  // directions ended.
  ASSERT_TRUE(log.waitForPrefix("[ABC]Bob disconnected"));
  EXPECT_EQ(log.count("[ABC]Bob disconnected"), 1);
}

TEST_F(RelayTest, HubEndingTheChannelClosesTheBBSConnectionAtOnce) {
  startServer();
  auto bbs = connectBBS();
  ASSERT_FALSE(bbs->write(start("pw", "Bob", "lord", "9600")));
  auto hubEnd = hub.hubEnd(0);
  ASSERT_TRUE(hubEnd);
  // Once the start has come through, the relay is known to be running when the hub ends it.
  ASSERT_TRUE(test_support::readUntil(*hubEnd, "lord/9600").ok());
  ASSERT_FALSE(hubEnd->write("goodbye"));
  hubEnd->close();
  base::Error end;
  EXPECT_EQ(test_support::readAll(*bbs, 10s, &end), "goodbye");
  EXPECT_TRUE(end.isEOF()) << end.message();
  ASSERT_TRUE(log.waitForPrefix("[ABC]Bob disconnected"));
}

// A finished relay gives its BBS socket back at once, not when the next BBS connection arrives.
TEST_F(RelayTest, FinishedRelaysCloseTheirSocketsWithoutWaitingForTheNextConnection) {
  startServer();
  // Taken after listening, so the listener and the SSH connection are already in the count. Both
  // ends of a BBS connection belong to this process and both must be gone at the end.
  const int before = test_support::openFiles(::getpid());
  auto bbs = connectBBS();
  ASSERT_FALSE(bbs->write(start("pw", "Bob", "lord", "9600")));
  auto hubEnd = hub.hubEnd(0);  // a channel of the SSH connection made before: no file of its own
  ASSERT_TRUE(hubEnd);
  ASSERT_TRUE(test_support::readUntil(*hubEnd, "lord/9600").ok());
  hubEnd->close();
  ASSERT_TRUE(log.waitForPrefix("[ABC]Bob disconnected"));
  // Drops the test's own end, so a surplus that remains would be the server's.
  bbs.reset();
  test_support::waitUntil([&] { return test_support::openFiles(::getpid()) == before; }, 5s);
  EXPECT_EQ(test_support::openFiles(::getpid()), before);
}

TEST_F(RelayTest, UnreachableHubGetsTheApologyThenTheConnectionCloses) {
  hub.failWith = "dial tcp 10.9.9.9:2022: i/o timeout";
  startServer();
  auto bbs = connectBBS();
  // The clock starts before the start-up is sent, so the measured time cannot be shorter than the
  // server's pause.
  auto started = std::chrono::steady_clock::now();
  ASSERT_FALSE(bbs->write(start("pw", "Bob", "lord", "")));
  base::Error end;
  EXPECT_EQ(test_support::readAll(*bbs, 10s, &end), kApology);
  EXPECT_TRUE(end.isEOF()) << end.message();
  EXPECT_GE(std::chrono::steady_clock::now() - started, tm.apology);
  EXPECT_EQ(log.count("[ABC]Bob could not reach the hub: dial tcp 10.9.9.9:2022: i/o timeout"), 1) << log.all();
  EXPECT_EQ(log.countPrefix("[ABC]Bob connected"), 0);
}

// Here dialing succeeds and the first write to the channel fails. The BBS then gets no apology,
// just the end of its connection, and the error is logged under the tagged user.
TEST_F(RelayTest, ChannelThatCannotTakeTheStartEndsTheRelay) {
  hub.broken = true;
  startServer();
  auto bbs = connectBBS();
  ASSERT_FALSE(bbs->write(start("pw", "Bob", "", "")));
  base::Error end;
  EXPECT_EQ(test_support::readAll(*bbs, 10s, &end), "");
  EXPECT_TRUE(end.isEOF()) << end.message();
  ASSERT_TRUE(log.waitForPrefix("[ABC]Bob: channel write failed"));
}

TEST_F(RelayTest, BadStartsAreLoggedAndClosedWithoutAnAnswer) {
  // Set before startServer(), which hands tm to the server. The two cases that wait for the
  // deadline end after 150 ms.
  tm.handshake = 150ms;
  startServer();
  struct Case {
    const char* name;
    std::string bytes;
    bool hangUp;
    std::string error;
  };
  // Explicit lengths keep the embedded NULs: "\0pw\0Bo" is six bytes, but would be an empty string
  // if measured as a C string.
  const Case cases[] = {
      {"bad start byte", std::string("A\0", 2), false, "rlogin: bad start byte"},
      {"field too long", std::string(1, '\0') + std::string(300, 'x'), false, "rlogin: field too long"},
      {"silence until the deadline", "", false, "i/o timeout"},
      {"a partial start until the deadline", std::string("\0pw\0Bo", 6), false, "i/o timeout"},
      {"hanging up mid-start", std::string("\0pw\0", 4), true, "EOF"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bbs = connectBBS();
    // The client's own address and port pick out this connection's log line among those of the
    // earlier cases.
    std::string local = bbs->localAddress();
    if (!c.bytes.empty()) {
      ASSERT_FALSE(bbs->write(c.bytes));
    }
    if (c.hangUp) {
      // Closes only the sending direction, so the test can still read and see that no answer
      // comes.
      ASSERT_FALSE(bbs->closeWrite());
    }
    base::Error end;
    EXPECT_EQ(test_support::readAll(*bbs, 10s, &end), "");
    // The log keeps the lines of earlier cases, so the third case has to wait for three of them.
    ASSERT_TRUE(log.waitForPrefix("Bad RLogin start from ", ++n));
    EXPECT_EQ(log.count("Bad RLogin start from " + local + ": " + c.error), 1) << log.all();
  }
  EXPECT_EQ(log.countPrefix("[ABC]"), 0);
}

TEST_F(RelayTest, BulkDataPassesUnchangedBothWaysAtOnce) {
  startServer();
  auto bbs = connectBBS();
  ASSERT_FALSE(bbs->write(start("pw", "Bob", "", "")));
  auto hubEnd = hub.hubEnd(0);
  ASSERT_TRUE(hubEnd);
  auto head = test_support::readExactly(*hubEnd, start("pw", "[ABC]Bob", "", "").size());
  ASSERT_TRUE(head.ok());

  std::string up, down;
  // The added i / 251 shifts the pattern, which would otherwise repeat every 256 bytes: up holds 0
  // at index 0 but 1 at index 256. A lost or swapped block therefore shows, and the different
  // factors tell the two directions apart.
  for (int i = 0; i < 1 << 20; ++i) {
    up.push_back(static_cast<char>(i * 7 + i / 251));
    down.push_back(static_cast<char>(i * 13 + i / 241));
  }
  // Neither side ends its direction before everything has arrived: the end of one direction ends the relay.
  std::thread sendUp([&] { EXPECT_FALSE(bbs->write(up)); });
  // Both writers need their own thread: the main thread reads one direction to its end before the
  // other, and a megabyte may not fit in the buffers between.
  std::thread sendDown([&] { EXPECT_FALSE(hubEnd->write(down)); });
  auto gotUp = test_support::readExactly(*hubEnd, up.size(), 20s);
  auto gotDown = test_support::readExactly(*bbs, down.size(), 20s);
  sendUp.join();
  sendDown.join();
  ASSERT_TRUE(gotUp.ok());
  // Compared inside EXPECT_TRUE so that a mismatch does not print a megabyte.
  EXPECT_TRUE(*gotUp == up);
  ASSERT_TRUE(gotDown.ok());
  EXPECT_TRUE(*gotDown == down);
}

TEST_F(RelayTest, StoppingTheServerEndsEveryRelay) {
  startServer();
  std::vector<std::unique_ptr<net::TcpConn>> bbses;
  for (int i = 0; i < 3; ++i) {
    bbses.push_back(connectBBS());
    ASSERT_FALSE(bbses.back()->write(start("pw", "P" + std::to_string(i), "", "")));
    ASSERT_TRUE(hub.hubEnd(static_cast<size_t>(i)));
  }
  bbses.push_back(connectBBS());  // one still in its start-up (or not even accepted yet)
  // Each of the three players must have its connected line before the stop, so that each has a
  // relay to end.
  ASSERT_TRUE(log.waitForPrefix("[ABC]P", 3));
  stopServer();
  for (auto& bbs : bbses) {
    base::Error end;
    test_support::readAll(*bbs, 10s, &end);
    // The end of the stream, or a reset for a connection that the listener never took.
    EXPECT_TRUE(end && end.kind() != base::ErrorKind::closed) << end.message();
  }
  // No wait is needed here: the disconnected lines must already be there when stopServer()
  // returns.
  EXPECT_EQ(log.countPrefix("[ABC]P0 disconnected") + log.countPrefix("[ABC]P1 disconnected") +
                log.countPrefix("[ABC]P2 disconnected"),
            3);
}

TEST_F(RelayTest, ListensOnIPv6InBrackets) {
  cfg.LocalIf = "::1";
  relayServer s(cfg, hub, tm);
  base::Error err = s.listen();
  if (err) GTEST_SKIP() << "no IPv6 loopback here: " << err.message();
  EXPECT_EQ(s.address().rfind("[::1]:", 0), 0u) << s.address();

  // The same port a second time cannot be used.
  config again = cfg;
  // Searches from the right because the IPv6 address has colons of its own: "[::1]:40001" yields
  // "40001". The first server still holds that port.
  again.LocalPort = s.address().substr(s.address().rfind(':') + 1);
  relayServer taken(again, hub, tm);
  EXPECT_TRUE(taken.listen());
}


// The whole connector (relays over the tunnel's SSH connection) against a hub that refuses a
// channel because another waits for its start: that one player gets the apology, the player
// already on the connection keeps playing, and no new connection is made.
TEST(RelayOverTunnel, ARefusedChannelCostsOnlyThatPlayer) {
  LogCapture log;
  // These three are declared before hubServer because its callback refers to them and may run as
  // long as it exists.
  std::mutex mu;
  std::condition_variable came;
  std::vector<std::shared_ptr<base::Stream>> hubEnds;  // guarded by mu
  test_support::SSHServer hubServer(
      [&](std::shared_ptr<base::Stream> channel) {
        std::lock_guard lock(mu);
        hubEnds.push_back(std::move(channel));
        came.notify_all();
      },
      10s, /*maxUnstartedChannels=*/1);  // nothing marks a channel started: the second is refused
  test_support::TempDir dir;
  config cfg;
  cfg.Tag = "ABC";
  cfg.LocalIf = "127.0.0.1";
  cfg.LocalPort = "0";
  cfg.SSHHost = "127.0.0.1";
  cfg.SSHPort = hubServer.port();
  cfg.User = "bbs";
  cfg.Password = "secret";
  cfg.RHost = "127.0.0.1";
  cfg.RPort = "513";
  cfg.KnownHosts = dir.file("quorvel_known_hosts");
  timing tm;
  tm.apology = 100ms;
  tunnel hub(cfg, tm);
  relayServer relays(cfg, hub, tm);
  ASSERT_FALSE(relays.listen());
  std::thread serving([&] { relays.serve(); });

  auto bob = net::dial(relays.address(), 5s);
  ASSERT_TRUE(bob.ok()) << bob.error().message();
  ASSERT_FALSE((*bob)->write(rlogin::Handshake{"pw", "Bob", "", ""}.Bytes()));
  std::shared_ptr<base::Stream> bobHub;
  {
    // Bob's channel must be at the hub before Ann dials. It then holds the single unstarted place,
    // so hers is the one refused.
    std::unique_lock lock(mu);
    ASSERT_TRUE(came.wait_for(lock, 10s, [&] { return !hubEnds.empty(); }));
    bobHub = hubEnds[0];
  }
  const std::string bobStart = rlogin::Handshake{"pw", "[ABC]Bob", "", ""}.Bytes();
  auto got = test_support::readExactly(*bobHub, bobStart.size());
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, bobStart);

  auto ann = net::dial(relays.address(), 5s);
  ASSERT_TRUE(ann.ok()) << ann.error().message();
  ASSERT_FALSE((*ann)->write(rlogin::Handshake{"pw", "Ann", "", ""}.Bytes()));
  EXPECT_EQ(test_support::readAll(**ann, 10s), kApology);
  // Only the prefix is compared; the reason after the colon comes from the SSH side.
  EXPECT_EQ(log.countPrefix("[ABC]Ann could not reach the hub: "), 1) << log.all();

  // Bob's relay still carries both ways, over the one connection.
  ASSERT_FALSE(bobHub->write("still here"));
  auto back = test_support::readExactly(**bob, 10);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, "still here");
  ASSERT_FALSE((*bob)->write("k"));
  auto key = test_support::readExactly(*bobHub, 1);
  ASSERT_TRUE(key.ok()) << key.error().message();
  EXPECT_EQ(*key, "k");
  // One connected line and no closed line show that the refusal neither dropped the shared
  // connection nor caused a second one.
  EXPECT_EQ(log.countPrefix("Connected to hub "), 1) << log.all();
  EXPECT_EQ(log.countPrefix("Hub connection closed"), 0) << log.all();

  relays.stop();
  serving.join();
}

}  // namespace
}  // namespace connector
