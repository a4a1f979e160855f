#include "src/hub/front/penalties.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "src/base/bcrypt.h"
#include "src/hub/front/serve.h"
#include "src/hub/front/status.h"
#include "src/net/tcp.h"
#include "src/os/os.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_hub.h"
#include "tests/support/wait.h"
#include "tests/support/watchdog.h"

namespace hub::front {
namespace {

using namespace std::chrono_literals;
using Clock = sourcePenalties::Clock;

struct PenaltyClock {
  Clock::time_point now = Clock::now();
  std::function<Clock::time_point()> fn() {
    return [this] { return now; };
  }
};

TEST(SourcePenalties, BuildUpDrainAndGrow) {
  PenaltyClock clock;
  sourcePenalties p({}, clock.fn());
  const std::string a = "192.0.2.1";
  // One mistyped password, or two, cost nothing.
  EXPECT_EQ(p.failed(a, "bbs"), "");
  EXPECT_EQ(p.failed(a, "bbs"), "");
  EXPECT_FALSE(p.refuses(a));
  // The third quick failure: 15 s.
  EXPECT_EQ(p.failed(a, "bbs"), "Penalty for 192.0.2.1: 3 failed logins, refused for 15s");
  EXPECT_TRUE(p.refuses(a));
  EXPECT_FALSE(p.refuses("192.0.2.2"));
  ASSERT_EQ(p.list().size(), 1u);
  EXPECT_EQ(p.list()[0].source, a);
  EXPECT_EQ(p.list()[0].failures, 3);
  clock.now += 15s;
  EXPECT_FALSE(p.refuses(a));
  // Back for more: twice as long.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(p.failed(a, "x"), "");
  EXPECT_EQ(p.failed(a, "x"), "Penalty for 192.0.2.1: 3 failed logins, refused for 30s");
  EXPECT_EQ(p.takeRefused(), 1);
  EXPECT_EQ(p.takeRefused(), 0);
}

TEST(SourcePenalties, SlowFailuresDrainAway) {
  PenaltyClock clock;
  sourcePenalties p({}, clock.fn());
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(p.failed("192.0.2.1", "bbs"), "");
    clock.now += 31s;  // drains more than a failure adds
  }
  EXPECT_FALSE(p.refuses("192.0.2.1"));
}

TEST(SourcePenalties, CappedAndBounded) {
  PenaltyClock clock;
  penaltyRules rules;
  rules.maxSources = 3;
  sourcePenalties p(rules, clock.fn());
  for (int round = 0; round < 10; ++round) {
    for (int i = 0; i < 3; ++i) p.failed("192.0.2.1", "");
    ASSERT_TRUE(p.refuses("192.0.2.1"));
    clock.now += 1s;
  }
  ASSERT_EQ(p.list().size(), 1u);
  EXPECT_LE(p.list()[0].left, 600s);
  // A flood of distinct addresses: the oldest go first, the table stays small.
  for (int i = 0; i < 100; ++i) p.failed("198.51.100." + std::to_string(i), "");
  EXPECT_FALSE(p.refuses("192.0.2.1"));
}

// A member BBS's known address: never refused before its user is read; its users' failures count
// apart, so one BBS's stale password does not lock out another behind the same address.
TEST(SourcePenalties, KnownAddressesCountPerUser) {
  PenaltyClock clock;
  sourcePenalties p({}, clock.fn());
  const std::string nat = "203.0.113.9";
  p.loggedIn(nat, "ABC");
  EXPECT_TRUE(p.known(nat));
  for (int i = 0; i < 3; ++i) p.failed(nat, "stale_bbs");
  EXPECT_FALSE(p.refuses(nat));
  EXPECT_TRUE(p.refusesLogin(nat, "stale_bbs"));
  EXPECT_FALSE(p.refusesLogin(nat, "abc_bbs"));
  ASSERT_EQ(p.list().size(), 1u);
  EXPECT_EQ(p.list()[0].source, "203.0.113.9 as \"stale_bbs\"");
  // bbs passwd or bbs enable of the BBS that logged in there forgives the address.
  p.forgive("ABC");
  EXPECT_FALSE(p.refusesLogin(nat, "stale_bbs"));
  // unblock lifts a penalty; a login forgives what the address did before.
  for (int i = 0; i < 3; ++i) p.failed("192.0.2.7", "");
  EXPECT_TRUE(p.lift("192.0.2.7"));
  EXPECT_FALSE(p.lift("192.0.2.7"));
  EXPECT_FALSE(p.refuses("192.0.2.7"));
  for (int i = 0; i < 2; ++i) p.failed("192.0.2.8", "");
  p.loggedIn("192.0.2.8", "XYZ");
  for (int i = 0; i < 2; ++i) p.failed("192.0.2.8", "xyz_bbs");
  EXPECT_FALSE(p.refusesLogin("192.0.2.8", "xyz_bbs"));
  // The hub's own machine is never penalised.
  for (int i = 0; i < 10; ++i) p.failed("127.0.0.1", "");
  EXPECT_FALSE(p.refuses("127.0.0.1"));
}

TEST(SourcePenalties, IPv6Prefixes) {
  struct Case {
    int prefix;
    std::string a, b;
    bool same;
  } cases[] = {
      {128, "2001:db8::1", "2001:db8::2", false},
      {64, "2001:db8::1", "2001:db8::2", true},
      {64, "2001:db8:0:1::1", "2001:db8:0:2::1", false},
      {48, "2001:db8:0:1::1", "2001:db8:0:2::1", true},
      {64, "192.0.2.1", "192.0.2.2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " " + c.b + " /" + std::to_string(c.prefix));
    penaltyRules rules;
    rules.ipv6Prefix = c.prefix;
    sourcePenalties p(rules);
    for (int i = 0; i < 3; ++i) p.failed(c.a, "");
    EXPECT_TRUE(p.refuses(c.a));
    EXPECT_EQ(p.refuses(c.b), c.same);
  }
}

// The whole front: a source that fails its logins is refused at once before the SSH greeting, is
// listed in the status file, and unblock lets it in again; a member BBS behind the same address
// that logged in before is not locked out.
TEST(Penalties, TheFrontRefusesAPenalisedSource) {
  test_support::TempDir dir;
  store::Store store{dir.path()};
  test_support::LogCapture logs;
  ASSERT_FALSE(store::Store::writeJSON(store.path("hub.json"), test_support::testHub({})));
  session::Timing t;
  t.watch = 100ms;
  t.refusedLogin = 50ms;
  std::shared_ptr<net::TcpListener> listener;
  std::promise<std::string> ready;
  std::thread serving([&] {
    base::Error err = runHub(store, t, [&](std::shared_ptr<net::TcpListener> l) {
      listener = l;
      ready.set_value(l->address());
    });
    if (err) ready.set_value("");
  });
  const std::string address = ready.get_future().get();
  ASSERT_FALSE(address.empty());
  const std::string port = address.substr(address.rfind(':') + 1);

  // OpenSSH from 127.0.0.2 with a wrong password, three tries.
  auto sshFrom = [&](const std::string& source, const std::string& password, std::chrono::milliseconds limit = 30s) {
    return test_support::run({"sshpass", "-p", password, "ssh", "-F", "/dev/null", "-o", "StrictHostKeyChecking=no",
                              "-o", "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-o",
                              "PreferredAuthentications=password", "-o", "PubkeyAuthentication=no", "-o",
                              "NumberOfPasswordPrompts=3", "-o", "ConnectTimeout=10", "-o", "BindAddress=" + source,
                              "-p", port, "-W", "door:513", "alpha@127.0.0.1"},
                             {.timeout = limit});
  };
  struct Stop {
    std::shared_ptr<net::TcpListener>& listener;
    std::thread& serving;
    ~Stop() {
      test_support::Watchdog dog(30s, [] { std::abort(); });
      if (listener) listener->close();
      if (serving.joinable()) serving.join();
    }
  } stop{listener, serving};
  test_support::RunResult r;
  for (int i = 0; i < 3; ++i) {  // sshpass gives the password once per connection
    r = sshFrom("127.0.0.2", "wrong");
    EXPECT_NE(r.status.code, 0);
  }
  EXPECT_TRUE(logs.waitFor("Penalty for 127.0.0.2: 3 failed logins, refused for 15s")) << logs.all();
  EXPECT_EQ(logs.countPrefix("Login refused for \"alpha\" from 127.0.0.2:"), 3);

  // Refused before anything is read: no greeting, the connection closes.
  auto greeting = [&](const std::string& source) {
    test_support::RunResult nc = test_support::run(
        {"/usr/bin/python3", "-c",
         "import socket,sys\ns=socket.socket(); s.bind((sys.argv[1],0)); s.settimeout(5)\n"
         "s.connect(('127.0.0.1', int(sys.argv[2])))\nsys.stdout.write(s.recv(100).decode('latin1'))",
         source, port},
        {.timeout = 10s});
    return nc.out;
  };
  EXPECT_EQ(greeting("127.0.0.2"), "");
  EXPECT_EQ(greeting("127.0.0.4").substr(0, 8), "SSH-2.0-");

  // Listed in the status file, for who.
  ASSERT_TRUE(test_support::waitUntil([&] {
    auto text = os::readFile(store.path(kStatusFile));
    auto status = text.ok() ? parseStatus(*text) : base::Result<serverStatus>(base::Error("none"));
    return status.ok() && status->penalised.size() == 1 && status->penalised[0].source == "127.0.0.2";
  }, 5s));

  // unblock's request lifts it.
  ASSERT_FALSE(os::writeFile(unblockRequestPath(store, "127.0.0.2"), "", 0600));
  EXPECT_TRUE(logs.waitFor("Penalty for 127.0.0.2 lifted by the operator")) << logs.all();
  EXPECT_EQ(greeting("127.0.0.2").substr(0, 8), "SSH-2.0-");

  // A member BBS that logged in from 127.0.0.3 is known there: a stale password of another SSH
  // user at the same address does not lock it out.
  r = sshFrom("127.0.0.3", "bbs-secret", 3s);  // logged in, then left waiting: killed
  EXPECT_TRUE(logs.waitForPrefix("BBS ABC connected from 127.0.0.3:")) << logs.all();
  for (int i = 0; i < 3; ++i) r = sshFrom("127.0.0.3", "wrong");
  EXPECT_TRUE(logs.waitFor("Penalty for 127.0.0.3 as \"alpha\": 3 failed logins, refused for 15s")) << logs.all();
  EXPECT_EQ(greeting("127.0.0.3").substr(0, 8), "SSH-2.0-");

  listener->close();
  serving.join();
  EXPECT_TRUE(logs.hasPrefix("Refused 1 connection or login from penalised sources") ||
              logs.hasPrefix("Refused 2 connections or logins from penalised sources"))
      << logs.all();
}

}  // namespace
}  // namespace hub::front
