// The hub's whole road over SSH: serve in this process, our SSH client as the member BBS's
// connector, a "direct-tcpip" channel per player, a fake account program and the door BBS double.
#include <future>

#include <gtest/gtest.h>

#include "src/hub/server/serve.h"
#include "src/hub/session/menu.h"
#include "src/net/tcp.h"
#include "src/rlogin/handshake.h"
#include "src/ssh/client.h"
#include "tests/hub/session/screens.h"
#include "tests/support/door_bbs.h"
#include "tests/support/fake_program.h"
#include "tests/support/log_capture.h"
#include "tests/support/streams.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_hub.h"
#include "tests/support/watchdog.h"

namespace hub {
namespace {

using namespace std::chrono_literals;
using test_support::DoorStep;

using screens::kAck;
using screens::kPrompt;

struct SSHRoad : ::testing::Test {
  test_support::TempDir dir;
  Store store{dir.path()};
  test_support::FakeProgram jsexec{dir.path(), "jsexec"};
  test_support::FakeProgram kestrine{dir.path(), "kestrine"};
  test_support::DoorBBS doorBBS;
  test_support::LogCapture logs;
  std::thread serving;
  std::shared_ptr<net::TcpListener> listener;
  std::string address;
  std::shared_ptr<ssh::ClientConnection> client;

  SSHRoad() {
    Hub h = test_support::testHub({.doorBBS = doorBBS.address(), .jsexec = jsexec.path()});
    h.Settings.Kestrine = kestrine.path();
    EXPECT_FALSE(Store::writeJSON(store.path("hub.json"), h));
  }

  void startHub() {
    Timing t;
    t.refusal = 20ms;
    t.accountRetry = 20ms;
    t.accountLimit = 5s;
    t.sessionStart = 5s;
    std::promise<std::string> ready;
    serving = std::thread([this, t, &ready] {
      base::Error err = serve(store, t, [&](std::shared_ptr<net::TcpListener> l) {
        listener = l;
        ready.set_value(l->address());
      });
      if (err) {
        ADD_FAILURE() << "serve: " << err.message();
        ready.set_value("");
      }
    });
    address = ready.get_future().get();
    ASSERT_FALSE(address.empty());
    auto hostPort = net::splitHostPort(address);
    ASSERT_TRUE(hostPort.ok());
    ssh::ClientSettings s;
    s.host = hostPort->first;
    s.port = hostPort->second;
    s.user = "alpha";
    s.password = "bbs-secret";
    s.connectTimeout = 5s;
    s.checkHostKey = [](const ssh::Key&) { return base::Error(); };
    auto c = ssh::ClientConnection::connect(s);
    ASSERT_TRUE(c.ok()) << c.error().message();
    client = *c;
  }

  ~SSHRoad() override {
    test_support::Watchdog dog(20s, [] {
      ADD_FAILURE() << "the hub did not stop";
      std::abort();
    });
    if (client) client->close();
    if (listener) listener->close();
    if (serving.joinable()) serving.join();
  }

  /// A player's channel with the handshake already written.
  std::shared_ptr<base::Stream> player(const std::string& serverUser, const std::string& terminal = "") {
    auto ch = client->openDirectTcpip("127.0.0.1", 513, "127.0.0.1", 40513);
    EXPECT_TRUE(ch.ok()) << ch.error().message();
    if (!ch.ok()) return nullptr;
    EXPECT_FALSE((*ch)->write(rlogin::Handshake{"pw", serverUser, terminal, ""}.Bytes()));
    return *ch;
  }

  std::string menuFor(const std::string& id) { return screens::menuFor(store, id); }
};

TEST_F(SSHRoad, AdmissionAccountMenuPlayAndReturn) {
  doorBBS.setDoor({DoorStep::send("Welcome to the Realms\r\n"), DoorStep::expect("bye"), DoorStep::send("Farewell\r\n")});
  startHub();
  auto ch = player("[ABC]Bob");
  ASSERT_TRUE(ch);
  base::Result<std::string> got = test_support::readUntil(*ch, kPrompt);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, kAck + menuFor("[ABC]Bob"));

  ASSERT_FALSE(ch->write("1"));
  got = test_support::readUntil(*ch, "Welcome to the Realms\r\n");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "1\r\n\r\n\033[0;37mStarting Barren Realms Elite...\033[0m\r\nWelcome to the Realms\r\n");
  ASSERT_FALSE(ch->write("bye"));
  got = test_support::readUntil(*ch, kPrompt);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "Farewell\r\n" + menuFor("[ABC]Bob"));
  ASSERT_FALSE(ch->write("Q"));
  EXPECT_EQ(test_support::readAll(*ch, 10s), "Q\r\n");

  Players ps = *store.LoadPlayers();
  const Player& p = ps["[abc]bob"];
  ASSERT_EQ(jsexec.calls().size(), 1u);
  EXPECT_EQ(jsexec.calls()[0].args[4], "Bob (ABC)");
  ASSERT_EQ(doorBBS.logins().size(), 1u);
  EXPECT_EQ(doorBBS.logins()[0], (rlogin::Handshake{p.BackendPass, "Bob (ABC)", "xtrn=BRE", "38400"}));
  EXPECT_EQ(p.Plays, (std::map<std::string, int64_t>{{"bre", 1}}));
  EXPECT_TRUE(logs.waitFor("[ABC]Bob left bre after 0s"));
  EXPECT_TRUE(logs.hasPrefix("BBS ABC connected from 127.0.0.1:"));
}

TEST_F(SSHRoad, KestrineAccountAndTheDoorTheBBSAskedFor) {
  Hub h = *store.LoadHub();
  h.Settings.DoorBBS = "kestrine";
  ASSERT_FALSE(Store::writeJSON(store.path("hub.json"), h));
  kestrine.respond("OK\nOK ready\n");
  doorBBS.setDoor({DoorStep::send("LORD here\r\n"), DoorStep::expect("x")});
  startHub();
  auto ch = player("Ann", "lord");
  ASSERT_TRUE(ch);
  base::Result<std::string> got = test_support::readUntil(*ch, "LORD here\r\n");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, kAck + "LORD here\r\n");
  ASSERT_FALSE(ch->write("x"));
  EXPECT_EQ(test_support::readAll(*ch, 10s), "");  // the door ended: back to the BBS
  auto calls = kestrine.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"user", "ensure", "Ann (ABC)", "-d", ""}));
  Players ps = *store.LoadPlayers();
  EXPECT_EQ(calls[0].input, ps["[abc]ann"].BackendPass + "\n");
}

TEST_F(SSHRoad, RefusalsOverSSH) {
  startHub();
  auto wrongTag = player("[XYZ]Bob");
  auto badName = player("[ABC]");
  ASSERT_TRUE(wrongTag && badName);
  EXPECT_EQ(test_support::readAll(*wrongTag, 10s), kAck + "\r\nThis connection is not allowed (wrong system tag).\r\n");
  EXPECT_EQ(test_support::readAll(*badName, 10s), kAck + "\r\nYour user name can't be used on the Quorvel.\r\n");
  EXPECT_TRUE(logs.has("[ABC] refused \"[XYZ]Bob\": wrong system tag"));
}

// Several players on one connection at once, each in a game of their own.
TEST_F(SSHRoad, ManyPlayersOnOneConnection) {
  doorBBS.setEchoDoor();
  startHub();
  constexpr int kPlayers = 6;
  std::vector<std::shared_ptr<base::Stream>> chs;
  for (int i = 0; i < kPlayers; ++i) chs.push_back(player("P" + std::to_string(i), "lord"));
  for (int i = 0; i < kPlayers; ++i) {
    ASSERT_TRUE(chs[i]);
    base::Result<std::string> ack = test_support::readExactly(*chs[i], 1);
    ASSERT_TRUE(ack.ok()) << ack.error().message();
  }
  ASSERT_TRUE(doorBBS.waitForLogins(kPlayers));
  for (int i = 0; i < kPlayers; ++i) {
    std::string text = "player " + std::to_string(i) + " types\r\n";
    ASSERT_FALSE(chs[i]->write(text));
    base::Result<std::string> echo = test_support::readUntil(*chs[i], text);
    ASSERT_TRUE(echo.ok()) << echo.error().message();
  }
  for (auto& ch : chs) ch->close();
  EXPECT_TRUE(doorBBS.waitForClosed(kPlayers));
  for (int i = 0; i < kPlayers; ++i) EXPECT_TRUE(logs.waitForPrefix("[ABC]P" + std::to_string(i) + " left lord after ")) << logs.all();
}

}  // namespace
}  // namespace hub
