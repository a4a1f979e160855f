/*
 * Drives the tunnel against a scripted FakeHub, whose connector() takes the place of the real SSH
 * connect, and reads the outcome from the hub's counters, the captured log and the known-hosts
 * file. get() hands out the one kept connection and makes it when there is none, dial() opens a
 * channel over it, and drop() lets it go; a watch task does the same when the connection ends. A
 * test changes cfg and tm before it builds its tunnel from them. The last test leaves the fakes
 * aside and runs sshConnect against a loopback socket.
 */
#include "src/connector/tunnel.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "src/net/tcp.h"
#include "tests/connector/fake_hub.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace connector {
namespace {

using namespace std::chrono_literals;
using connector_test::FakeConnection;
using connector_test::FakeHub;
using test_support::LogCapture;
using test_support::readFile;
using test_support::TempDir;

// Waits up to limit for pred.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10s) {
  // The deadline is fixed once on the steady clock, so a change of the wall clock does not stretch
  // or cut the wait.
  auto until = std::chrono::steady_clock::now() + limit;
  // pred runs before the clock is looked at: it is tried at least once, and a success that comes
  // late still counts.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Gives each test a tunnel configuration of its own. The tunnels are locals of the test bodies, so
// they are gone before the hub, the log and the folder declared here.
class TunnelTest : public ::testing::Test {
 protected:
  TunnelTest() {
    cfg.Tag = "ABC";
    cfg.User = "abc_bbs";
    cfg.Password = "secret";
    cfg.LocalIf = "127.0.0.1";
    cfg.LocalPort = "9998";
    cfg.SSHHost = "hub.example.org";
    cfg.SSHPort = "2022";
    cfg.RHost = "127.0.0.1";
    cfg.RPort = "513";
    // The folder is new for each test, so no key is recorded yet and the first connection is the
    // one that trusts and saves it.
    cfg.KnownHosts = dir.file("quorvel_known_hosts");
    tm.keepaliveEvery = 1h;  // watch tests shorten it
    // An uneven value, easy to recognise when it turns up again as the login's connectTimeout.
    tm.connect = 1234ms;
  }

  TempDir dir;
  LogCapture log;
  FakeHub hub;
  config cfg;
  timing tm;
};

TEST_F(TunnelTest, GetConnectsOnDemandWithTheSettingsAndKeepsTheConnection) {
  tunnel t(cfg, tm, hub.connector());
  // Building the tunnel makes no connection; the first get() does.
  EXPECT_EQ(hub.attempts(), 0);
  auto first = t.get();
  ASSERT_TRUE(first.ok()) << first.error().message();
  auto second = t.get();
  ASSERT_TRUE(second.ok());
  // Compares the connections themselves, not their contents: the second call must hand back the
  // very same one.
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(hub.attempts(), 1);

  hubLogin login = hub.lastLogin();
  EXPECT_EQ(login.host, "hub.example.org");
  EXPECT_EQ(login.port, "2022");
  EXPECT_EQ(login.user, "abc_bbs");
  EXPECT_EQ(login.password, "secret");
  EXPECT_EQ(login.connectTimeout, 1234ms);
  // The whole log is compared, so the order counts (trust before connected) and the second get()
  // must not have added a line.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "Trusting hub key for hub.example.org:2022 (SHA256:fakehubkey), saved in " + cfg.KnownHosts,
                             "Connected to hub hub.example.org:2022"}));
  // One line per hub: address with port, key type and base64 key, parted by single spaces.
  EXPECT_EQ(readFile(cfg.KnownHosts), "hub.example.org:2022 " + hub.key.typeName + " " + hub.key.base64 + "\n");
}

TEST_F(TunnelTest, IPv6HubAddressIsBracketedForTheKnownHostsFile) {
  cfg.SSHHost = "::1";
  tunnel t(cfg, tm, hub.connector());
  ASSERT_TRUE(t.get().ok());
  EXPECT_EQ(t.hubAddress(), "[::1]:2022");
  // The brackets belong to the joined address alone; the connector gets the bare host, since host
  // and port travel as separate fields.
  EXPECT_EQ(hub.lastLogin().host, "::1");
  EXPECT_EQ(readFile(cfg.KnownHosts), "[::1]:2022 " + hub.key.typeName + " " + hub.key.base64 + "\n");
  EXPECT_EQ(log.count("Connected to hub [::1]:2022"), 1);
}

TEST_F(TunnelTest, ChangedHubKeyFailsEveryAttempt) {
  {
    // The first tunnel records the key and ends with this block, so the one below starts without a
    // connection and has to judge the hub by the file.
    tunnel t(cfg, tm, hub.connector());
    ASSERT_TRUE(t.get().ok());
  }
  const std::string before = readFile(cfg.KnownHosts);
  hub.key.base64 = "AAAAC3NzaC1lZDI1NTE5AAAAIE90aGVyT3RoZXJPdGhlck90aGVyT3RoZXJPdGhlck90aGVy";
  tunnel t(cfg, tm, hub.connector());
  // Two rounds, because a refusal that recorded the new key would let the second attempt through.
  for (int i = 0; i < 2; ++i) {
    auto conn = t.get();
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().message(),
              "ssh: handshake failed: hub key for hub.example.org:2022 has CHANGED - refusing. If the hub was "
              "reinstalled, delete the line in " +
                  cfg.KnownHosts);
  }
  // Still the one connection from the block above: the refused attempts left none behind, and the
  // old key stays in the file for the operator to delete.
  EXPECT_EQ(hub.connCount(), 1u);
  EXPECT_EQ(readFile(cfg.KnownHosts), before);
}

TEST_F(TunnelTest, FailedAttemptKeepsNothingAndTheNextCallTriesAgain) {
  tunnel t(cfg, tm, hub.connector());
  hub.failAttempts(1);
  auto failed = t.get();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "dial tcp: connection refused");
  EXPECT_EQ(log.countPrefix("Connected"), 0);
  ASSERT_TRUE(t.get().ok());
  // One refused attempt and one good one: the failure is not remembered against the next call.
  EXPECT_EQ(hub.attempts(), 2);
}

TEST_F(TunnelTest, TenDialsAtOnceMakeOneAttemptAtATimeAndShareTheConnection) {
  // An attempt that takes a while lets the other threads arrive and wait while it is under way.
  hub.attemptTime = 30ms;
  hub.failAttempts(1);  // the first attempt fails: the next waiting caller makes its own
  tunnel t(cfg, tm, hub.connector());
  std::vector<std::thread> relays;
  std::atomic<int> ok{0};
  for (int i = 0; i < 10; ++i) {
    relays.emplace_back([&] {
      if (t.dial().ok()) ++ok;
    });
  }
  // The counters are read after all threads have ended, so the numbers below are final.
  for (auto& r : relays) r.join();
  EXPECT_EQ(hub.maxInFlight(), 1);
  EXPECT_EQ(hub.attempts(), 2);
  // The caller whose attempt failed gets that error back and does not try again. The second
  // attempt succeeds and serves the nine others: 2 attempts, 9 successes, 1 connection with 9
  // channels.
  EXPECT_EQ(ok.load(), 9);
  ASSERT_EQ(hub.connCount(), 1u);
  EXPECT_EQ(hub.conn(0)->channelCount(), 9u);
}

TEST_F(TunnelTest, DialNamesTheTargetAndTheUnspecifiedOriginator) {
  cfg.RHost = "10.1.2.3";
  // The leading zero must not turn the number into octal: the hub is asked for 2513, not 1355.
  cfg.RPort = "02513";
  tunnel t(cfg, tm, hub.connector());
  auto channel = t.dial();
  ASSERT_TRUE(channel.ok()) << channel.error().message();
  EXPECT_EQ(hub.conn(0)->openCalls(), std::vector<std::string>{"10.1.2.3 2513 0.0.0.0 0"});

  // The channel is a byte stream to the hub's end, closable in one direction.
  ASSERT_FALSE((*channel)->write("ping"));
  // The calls return an error value that is false on success. Without this half-close readAll on
  // the hub's end would have no end of stream to stop at.
  ASSERT_FALSE((*channel)->closeWrite());
  EXPECT_EQ(test_support::readAll(*hub.conn(0)->hubEnd(0)), "ping");
}

TEST_F(TunnelTest, ChannelFailureDropsTheConnectionAndTriesOnceMore) {
  tunnel t(cfg, tm, hub.connector());
  ASSERT_TRUE(t.get().ok());
  // The kept connection looks fine until a channel is opened on it, as one that died unnoticed
  // would.
  hub.conn(0)->setFailOpens(1);
  auto channel = t.dial();
  ASSERT_TRUE(channel.ok()) << channel.error().message();
  EXPECT_TRUE(hub.conn(0)->isClosed());
  ASSERT_EQ(hub.connCount(), 2u);
  EXPECT_FALSE(hub.conn(1)->isClosed());
  EXPECT_EQ(hub.conn(1)->channelCount(), 1u);

  // Both attempts failing: the second attempt's error comes back.
  hub.conn(1)->setFailOpens(1);
  // Connection 2 fails its next open and so does the new connection 3. The dial stops there with
  // the error of hub 3 and makes no fourth connection.
  hub.failOpensOnNewConnections(1);
  auto failed = t.dial();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "ssh: channel open refused by hub 3");
  EXPECT_EQ(hub.connCount(), 3u);
  EXPECT_TRUE(hub.conn(1)->isClosed());
  EXPECT_TRUE(hub.conn(2)->isClosed());
}

// The hub refusing one channel (it is busy) costs that relay only: the connection and its other
// channels stay, and the next dial uses the same connection.
TEST_F(TunnelTest, RefusedChannelFailsAloneAndKeepsTheConnection) {
  tunnel t(cfg, tm, hub.connector());
  auto first = t.dial();
  ASSERT_TRUE(first.ok()) << first.error().message();
  // A refusal is the hub's answer, unlike the failure set by setFailOpens: it comes back with the
  // kind refused, and dial neither drops the connection nor tries again.
  hub.conn(0)->setRefuseOpens(1);
  auto refused = t.dial();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), base::ErrorKind::refused);
  EXPECT_FALSE(hub.conn(0)->isClosed());
  EXPECT_EQ(hub.connCount(), 1u);
  ASSERT_FALSE((*first)->write("still here"));
  ASSERT_FALSE((*first)->closeWrite());
  EXPECT_EQ(test_support::readAll(*hub.conn(0)->hubEnd(0)), "still here");
  EXPECT_TRUE(t.dial().ok());
  EXPECT_EQ(hub.connCount(), 1u);
  // The first and the last dial; the refused one left no channel.
  EXPECT_EQ(hub.conn(0)->channelCount(), 2u);
}

// However many players arrive at once, at most kMaxOpening opens are under way.
TEST_F(TunnelTest, OpensUnderWayAreLimited) {
  tunnel t(cfg, tm, hub.connector());
  ASSERT_TRUE(t.get().ok());
  // Slow opens make the callers overlap, without which the limit would not be reached.
  hub.conn(0)->openTime = 20ms;
  std::vector<std::thread> relays;
  std::atomic<int> ok{0};
  // More than twice the limit, so callers have to wait for a place; all must still succeed, since
  // waiting is not a failure.
  for (int i = 0; i < tunnel::kMaxOpening * 2 + 5; ++i) {
    relays.emplace_back([&] {
      if (t.dial().ok()) ++ok;
    });
  }
  for (auto& r : relays) r.join();
  EXPECT_EQ(ok.load(), tunnel::kMaxOpening * 2 + 5);
  EXPECT_LE(hub.conn(0)->maxOpensUnderWay.load(), tunnel::kMaxOpening);
  // Guards the line above it, which would also hold if opens ran strictly one after another.
  EXPECT_GT(hub.conn(0)->maxOpensUnderWay.load(), 1);
}

TEST_F(TunnelTest, RLoginPortMustBeADecimalPortNumber) {
  struct Case {
    std::string port;
    int want;  // -1: refused
  };
  // Both ends of the range and the first number past it, then signs, a blank, letters, a hex
  // prefix and a number too large for an int. The whole text has to be digits: "5 13" is not read
  // as 5.
  const Case cases[] = {{"0", 0},   {"513", 513}, {"65535", 65535}, {"65536", -1}, {"-1", -1}, {"+513", -1},
                        {"5 13", -1}, {"abc", -1},  {"0x10", -1},     {"99999999999", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(parsePort(c.port), c.want);
  }

  cfg.RPort = "rlogin";
  tunnel t(cfg, tm, hub.connector());
  auto failed = t.dial();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "rlogin_port \"rlogin\" is not a port number (0 to 65535)");
  // Nothing was sent to the hub; each attempt dropped its connection.
  ASSERT_EQ(hub.connCount(), 2u);
  EXPECT_TRUE(hub.conn(0)->openCalls().empty());
  EXPECT_TRUE(hub.conn(1)->openCalls().empty());
  EXPECT_TRUE(hub.conn(0)->isClosed());
  EXPECT_TRUE(hub.conn(1)->isClosed());
}

TEST_F(TunnelTest, LateDropOfAnOldConnectionKeepsTheNewOne) {
  tunnel t(cfg, tm, hub.connector());
  auto first = t.get();
  ASSERT_TRUE(first.ok());
  t.drop(*first);
  EXPECT_TRUE(hub.conn(0)->isClosed());
  auto second = t.get();
  ASSERT_TRUE(second.ok());
  ASSERT_NE(*first, *second);
  // drop() acts on the connection it is given, not on whichever is kept now; otherwise this call
  // would cut off the relays on the new one.
  t.drop(*first);  // late, e.g. from the old connection's watch task
  auto third = t.get();
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(*third, *second);
  EXPECT_FALSE(hub.conn(1)->isClosed());
  EXPECT_EQ(hub.attempts(), 2);
}

TEST_F(TunnelTest, WatchSendsKeepalivesAndSeesTheEndOfTheConnection) {
  tm.keepaliveEvery = 10ms;
  tunnel t(cfg, tm, hub.connector());
  ASSERT_TRUE(t.get().ok());
  std::shared_ptr<FakeConnection> conn = hub.conn(0);
  ASSERT_TRUE(eventually([&] { return conn->keepalives.load() >= 3; }));
  EXPECT_FALSE(conn->isClosed());  // answered keepalives keep the connection

  conn->end(base::Error("EOF", base::ErrorKind::eof));  // the hub stops
  ASSERT_TRUE(log.waitForPrefix("Hub connection closed: "));
  EXPECT_EQ(log.count("Hub connection closed: EOF"), 1);
  // The log line comes before the watch task's drop, so for a moment get() may still return the
  // ended connection. Polling until the second connection exists bridges that gap.
  ASSERT_TRUE(eventually([&] {
    auto next = t.get();
    return next.ok() && hub.connCount() == 2;
  }));
  EXPECT_EQ(log.count("Connected to hub hub.example.org:2022"), 2);
  // The new connection is accepted with the recorded key: one trust line in all.
  EXPECT_EQ(log.countPrefix("Trusting hub key"), 1);
}

TEST_F(TunnelTest, AHubThatStopsAnsweringKeepalivesIsClosed) {
  tm.keepaliveEvery = 10ms;
  tm.keepaliveAnswer = 50ms;
  tunnel t(cfg, tm, hub.connector());
  auto channel = t.dial();
  ASSERT_TRUE(channel.ok());
  std::shared_ptr<FakeConnection> conn = hub.conn(0);
  // From here the fake leaves keepalives unanswered without ending the connection, so the 50ms
  // answer limit is what has to notice.
  conn->frozen = true;
  ASSERT_TRUE(log.waitForPrefix("Hub connection closed: "));
  EXPECT_EQ(log.count("Hub connection closed: keepalive: no answer from the hub"), 1) << log.all();
  EXPECT_TRUE(conn->isClosed());
  // The relay over the frozen connection ends: its channel reads end.
  char buf[16];
  EXPECT_FALSE((*channel)->read(buf, sizeof buf).ok());
  // The watch task drops the connection right after its log line; then a new one is made.
  ASSERT_TRUE(eventually([&] { return t.get().ok() && hub.connCount() == 2; }));
}

TEST_F(TunnelTest, ManyConnectionsComeAndGoWithoutLeavingWatchTasks) {
  tm.keepaliveEvery = 5ms;
  tunnel t(cfg, tm, hub.connector());
  for (int i = 0; i < 20; ++i) {
    auto conn = t.get();
    ASSERT_TRUE(conn.ok());
    t.drop(*conn);
  }
  EXPECT_EQ(hub.connCount(), 20u);
  // Each dropped connection's watch task logs its end, so 20 lines account for all 20 tasks.
  ASSERT_TRUE(log.waitForPrefix("Hub connection closed: ", 20));
}

// A hub that ends the connection before its SSH greeting, as one that refuses an address for a while
// after failed logins does: the error says so and whom to ask. Not for a hub that greets first, nor
// for a port where nothing listens.
TEST(SshConnect, AHubClosingBeforeItsGreetingMayBeRefusingTheAddress) {
  const std::string hint =
      "; the hub closed the connection before its greeting: it may be refusing this address after failed logins "
      "(ask the hub's operator)";
  struct Case {
    std::string what;
    std::optional<std::string> says;  // what the hub writes before it closes; nothing listens without it
    bool hinted;
  } cases[] = {
      {"closes at once", "", true},
      {"a line that is no greeting, then closes", "hello\r\n", true},
      {"its greeting, then closes", "SSH-2.0-Other_1.0\r\n", false},
      {"nothing listens", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto listener = net::TcpListener::listen("127.0.0.1:0");
    ASSERT_TRUE(listener.ok()) << listener.error().message();
    const std::string address = (*listener)->address();
    // Stays empty in the case where nothing listens, hence the joinable() test further down.
    std::thread hub;
    if (c.says) {
      hub = std::thread([&] {
        auto conn = (*listener)->accept();
        if (!conn.ok()) return;
        if (!c.says->empty()) {
          (void)(*conn)->write(*c.says);
        }
        // The client's version line answers a greeting: taken before the close, which would
        // otherwise reset the connection.
        if (c.says->starts_with("SSH-")) {
          // Reads up to the end of the client's version line, which may come in pieces; the
          // deadline keeps a silent client from blocking the join.
          std::string got;
          char buf[256];
          (*conn)->setReadDeadline(std::chrono::steady_clock::now() + 5s);
          while (got.find('\n') == std::string::npos) {
            base::Result<size_t> n = (*conn)->read(buf, sizeof buf);
            if (!n.ok()) break;
            got.append(buf, *n);
          }
        }
        (*conn)->close();
      });
    } else {
      (*listener)->close();
    }
    hubLogin login;
    login.host = "127.0.0.1";
    login.port = address.substr(address.rfind(':') + 1);
    login.user = "abc_bbs";
    login.password = "secret";
    login.connectTimeout = 5s;
    base::Result<std::shared_ptr<hubConnection>> conn = sshConnect(login);
    // Joined before the assertion: leaving the loop body with a thread still joinable would end
    // the program, and the thread uses this round's locals.
    if (hub.joinable()) hub.join();
    ASSERT_FALSE(conn.ok());
    const std::string m = conn.error().message();
    // Tests whether the message ends with the hint. The length is compared first because the sizes
    // are unsigned and the subtraction would wrap for a shorter message; the strict comparison
    // also asks for some error text before the hint.
    EXPECT_EQ(m.size() > hint.size() && m.compare(m.size() - hint.size(), hint.size(), hint) == 0, c.hinted) << m;
  }
}

}  // namespace
}  // namespace connector
