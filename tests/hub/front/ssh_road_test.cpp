// The hub's whole road over SSH: serve in this process, our SSH client as the member BBS's
// connector, a "direct-tcpip" channel per player, a fake account program and the door BBS double.
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "src/base/bcrypt.h"
#include "src/hub/front/serve.h"
#include "src/os/os.h"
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

namespace hub::front {
namespace {

using namespace std::chrono_literals;
using test_support::DoorStep;

using session::screens::kAck;
using session::screens::kPrompt;

// Runs a real hub on a thread of the test process and plays the member BBS and its players against
// it over SSH on the loopback. The fixture writes hub.json first, startHub() then starts the hub
// and logs in client, and player() opens one channel per player on that connection. Tests read the
// exact bytes a player sees, then check what the account programs, the door BBS double, the log
// and the player store recorded. Hub and test share the store's folder, so a change to hub.json or
// a request file reaches the running hub. The later tests cover stopping, revoked connections and
// a disconnect on request.
struct SSHRoad : ::testing::Test {
  test_support::TempDir dir;
  store::Store store{dir.path()};
  test_support::FakeProgram jsexec{dir.path(), "jsexec"};
  test_support::FakeProgram kestrine{dir.path(), "kestrine"};
  test_support::DoorBBS doorBBS;
  test_support::LogCapture logs;
  std::thread serving;
  std::shared_ptr<net::TcpListener> listener;
  std::string address;
  std::shared_ptr<ssh::ClientConnection> client;

  // Only writes the configuration and starts nothing, so a test can still set the door, the
  // account program's answer or hub.json before it calls startHub().
  SSHRoad() {
    store::Hub h = test_support::testHub({.doorBBS = doorBBS.address(), .jsexec = jsexec.path()});
    h.Settings.Kestrine = kestrine.path();
    // A base::Error tests true when it holds a failure, so EXPECT_FALSE around a write or an
    // update means that it succeeded.
    EXPECT_FALSE(store::Store::writeJSON(store.path("hub.json"), h));
  }

  void startHub() {
    session::Timing t;
    t.watch = 100ms;
    t.refusal = 20ms;
    t.accountRetry = 20ms;
    t.accountLimit = 5s;
    t.sessionStart = 5s;
    std::promise<std::string> ready;
    serving = std::thread([this, t, &ready] {
      base::Error err = runHub(store, t, [&](std::shared_ptr<net::TcpListener> l) {
        // Stored before the promise is fulfilled, so once startHub() has the address, the test
        // thread can also use listener to stop the hub.
        listener = l;
        ready.set_value(l->address());
      });
      if (err) {
        ADD_FAILURE() << "serve: " << err.message();
        ready.set_value("");
      }
    });
    // Blocks until the hub thread listens. If runHub fails before that, the thread sends an empty
    // address, so the wait ends and the next check reports it.
    address = ready.get_future().get();
    ASSERT_FALSE(address.empty());
    client = connectBBS();
    ASSERT_TRUE(client);
  }

  /// A new connection of the member BBS, logged in with password.
  std::shared_ptr<ssh::ClientConnection> connectBBS(const std::string& password = "bbs-secret") {
    // ASSERT macros return void and can't be used in a function with a result. This one and
    // player() therefore record the failure with EXPECT and return null, which the caller has to
    // check.
    auto hostPort = net::splitHostPort(address);
    EXPECT_TRUE(hostPort.ok());
    if (!hostPort.ok()) return nullptr;
    ssh::ClientSettings s;
    s.host = hostPort->first;
    s.port = hostPort->second;
    s.user = "alpha";
    s.password = password;
    s.connectTimeout = 5s;
    // An empty error accepts whatever key the hub presents, so these tests say nothing about host
    // key checking.
    s.checkHostKey = [](const ssh::Key&) { return base::Error(); };
    auto c = ssh::ClientConnection::connect(s);
    EXPECT_TRUE(c.ok()) << c.error().message();
    return c.ok() ? *c : nullptr;
  }

  /// Changes the BBS ABC in hub.json as an administration command would.
  void changeBBS(const std::function<void(store::BBS&)>& change) {
    ASSERT_FALSE(store.UpdateHub([&](store::Hub& h) {
      // A tag that isn't in hub.json leaves the hub as it was, and the callback still returns no
      // error.
      if (store::BBS* b = h.FindBBS("ABC")) change(*b);
      return base::Error();
    }));
  }

  /// Stops the hub as a signal does and waits for serve to return.
  void stopHub() {
    test_support::Watchdog dog(20s, [] {
      ADD_FAILURE() << "the hub did not stop";
      std::abort();
    });
    // Closing the listener is what makes runHub return. After the join the thread is no longer
    // joinable, so the destructor skips its own join.
    listener->close();
    serving.join();
  }

  // The body runs before any member is destroyed, so the hub thread has ended while store and the
  // doubles it uses still exist. Destroying a std::thread that is still joinable would end the
  // whole process. The checks cover a test that failed before startHub() had set everything.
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
    // The channel is opened on client; a test that wants a player on another connection has to
    // open the channel itself.
    auto ch = client->openDirectTcpip("127.0.0.1", 513, "127.0.0.1", 40513);
    EXPECT_TRUE(ch.ok()) << ch.error().message();
    if (!ch.ok()) return nullptr;
    // The third field picks the door: with "lord" the player goes straight into that game, with an
    // empty one to the menu.
    EXPECT_FALSE((*ch)->write(rlogin::Handshake{"pw", serverUser, terminal, ""}.Bytes()));
    return *ch;
  }

  // The qualified name is needed, since a bare menuFor would find this member instead of the
  // function with two arguments.
  std::string menuFor(const std::string& id) { return session::screens::menuFor(store, id); }
};

TEST_F(SSHRoad, AdmissionAccountMenuPlayAndReturn) {
  doorBBS.setDoor({DoorStep::send("Welcome to the Realms\r\n"), DoorStep::expect("bye"), DoorStep::send("Farewell\r\n")});
  startHub();
  auto ch = player("[ABC]Bob");
  ASSERT_TRUE(ch);
  base::Result<std::string> got = test_support::readUntil(*ch, kPrompt);
  ASSERT_TRUE(got.ok()) << got.error().message();
  // readUntil returns everything up to and including the prompt, so the comparison also fails on
  // stray output before or inside the menu.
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
  // readAll returns once the channel has ended, so this shows both the echo of the key and that Q
  // closes the channel.
  EXPECT_EQ(test_support::readAll(*ch, 10s), "Q\r\n");

  store::Players ps = *store.LoadPlayers();
  // Players are stored under their id in lower case: [ABC]Bob is found as [abc]bob.
  const store::Player& p = ps["[abc]bob"];
  ASSERT_EQ(jsexec.calls().size(), 1u);
  EXPECT_EQ(jsexec.calls()[0].args[4], "Bob (ABC)");
  ASSERT_EQ(doorBBS.logins().size(), 1u);
  // The hub logs in to the door BBS with the password it keeps for this player, not with the "pw"
  // from the player's own handshake. The name becomes "Bob (ABC)", and the menu choice becomes
  // "xtrn=BRE".
  EXPECT_EQ(doorBBS.logins()[0], (rlogin::Handshake{p.BackendPass, "Bob (ABC)", "xtrn=BRE", "38400"}));
  EXPECT_EQ(p.Plays, (std::map<std::string, int64_t>{{"bre", 1}}));
  EXPECT_TRUE(logs.waitFor("[ABC]Bob left bre after 0s"));
  EXPECT_TRUE(logs.hasPrefix("BBS ABC connected from 127.0.0.1:"));
}

TEST_F(SSHRoad, KestrineAccountAndTheDoorTheBBSAskedFor) {
  store::Hub h = *store.LoadHub();
  // Selects the other account program. It has to be in hub.json before startHub(), or the hub
  // would start with the jsexec setup from the constructor.
  h.Settings.DoorBBS = "kestrine";
  ASSERT_FALSE(store::Store::writeJSON(store.path("hub.json"), h));
  kestrine.respond("OK\nOK ready\n");
  doorBBS.setDoor({DoorStep::send("LORD here\r\n"), DoorStep::expect("x")});
  startHub();
  // The name comes without a tag; the hub adds that of the BBS the connection logged in as, so Ann
  // is stored as [abc]ann and known to the door BBS as "Ann (ABC)".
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
  store::Players ps = *store.LoadPlayers();
  // The password reaches the program on its standard input, with a newline, and is not among the
  // arguments checked above.
  EXPECT_EQ(calls[0].input, ps["[abc]ann"].BackendPass + "\n");
}

TEST_F(SSHRoad, RefusalsOverSSH) {
  startHub();
  // The connection belongs to ABC, so the tag XYZ is refused, while "[ABC]" has the right tag but
  // leaves no name. Both channels open normally and get the acknowledgement before the refusal
  // text.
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
  // All channels are opened before any is read, so the six sessions overlap on the one connection.
  for (int i = 0; i < kPlayers; ++i) chs.push_back(player("P" + std::to_string(i), "lord"));
  for (int i = 0; i < kPlayers; ++i) {
    ASSERT_TRUE(chs[i]);
    base::Result<std::string> ack = test_support::readExactly(*chs[i], 1);
    ASSERT_TRUE(ack.ok()) << ack.error().message();
  }
  ASSERT_TRUE(doorBBS.waitForLogins(kPlayers));
  for (int i = 0; i < kPlayers; ++i) {
    // Each player types a different line, so an echo delivered to another player's channel would
    // not satisfy the wait.
    std::string text = "player " + std::to_string(i) + " types\r\n";
    ASSERT_FALSE(chs[i]->write(text));
    base::Result<std::string> echo = test_support::readUntil(*chs[i], text);
    ASSERT_TRUE(echo.ok()) << echo.error().message();
  }
  for (auto& ch : chs) ch->close();
  EXPECT_TRUE(doorBBS.waitForClosed(kPlayers));
  for (int i = 0; i < kPlayers; ++i) EXPECT_TRUE(logs.waitForPrefix("[ABC]P" + std::to_string(i) + " left lord after ")) << logs.all();
}

// The stop: a player in the menu and one in a game each get the line, their channels end, the
// connection ends, and serve returns once the sessions have ended, with the play counted.
TEST_F(SSHRoad, StopTellsEveryPlayerAndEndsTheConnections) {
  doorBBS.setEchoDoor();
  startHub();
  auto inMenu = player("[ABC]Ann");
  auto inGame = player("[ABC]Bob", "lord");
  ASSERT_TRUE(inMenu && inGame);
  ASSERT_TRUE(test_support::readUntil(*inMenu, kPrompt).ok());
  ASSERT_TRUE(doorBBS.waitForLogins(1));
  ASSERT_FALSE(inGame->write("typed\r\n"));
  // Seeing the echo proves that the game is passing bytes both ways before the hub is stopped.
  ASSERT_TRUE(test_support::readUntil(*inGame, "typed\r\n").ok());

  // Returns only after runHub has, so the log lines and the play count below can be checked
  // without waiting.
  stopHub();
  const std::string line = std::string("\r\n") + session::kStopLine + "\r\n";
  EXPECT_EQ(test_support::readAll(*inMenu, 10s), line);
  std::string game = test_support::readAll(*inGame, 10s);
  // Only the end of the output is compared, because game text may come before the line. Output
  // shorter than the line is compared whole; without that case the unsigned subtraction would wrap
  // and substr would throw.
  EXPECT_EQ(game.substr(game.size() >= line.size() ? game.size() - line.size() : 0), line) << game;
  EXPECT_TRUE(client->waitFor(5s).has_value());
  EXPECT_TRUE(logs.has("Stopping: 2 players told, 1 connections closing")) << logs.all();
  EXPECT_TRUE(logs.has("Stopped")) << logs.all();
  EXPECT_TRUE(logs.hasPrefix("[ABC]Bob left lord after "));
  store::Players ps = *store.LoadPlayers();
  EXPECT_EQ(ps["[abc]bob"].Plays, (std::map<std::string, int64_t>{{"lord", 1}}));
  EXPECT_FALSE(std::filesystem::exists(store.path("status.json")));
}

// One way for a BBS to lose its right to an open connection. The change is a plain function
// pointer, so the lambdas given for it can't capture anything.
struct Revocation {
  // Becomes the end of the test's name, as in
  // Changes/Revocations.ConnectionTakesNoNewPlayerAndEndsOnceEmpty/Disabled, so it must be unique
  // and made of letters and digits.
  const char* name;
  void (*change)(store::Hub&);
  const char* why;  // in the watcher's line
};

class Revocations : public SSHRoad, public testing::WithParamInterface<Revocation> {};

// A connection whose BBS is given a new password, disabled or removed takes no new player; its
// players carry on; once the last has gone, the connection ends. An idle one ends within seconds.
TEST_P(Revocations, ConnectionTakesNoNewPlayerAndEndsOnceEmpty) {
  startHub();
  auto idle = connectBBS();
  ASSERT_TRUE(idle);
  auto staying = player("[ABC]Ann");
  ASSERT_TRUE(staying);
  ASSERT_TRUE(test_support::readUntil(*staying, kPrompt).ok());

  ASSERT_FALSE(store.UpdateHub([](store::Hub& h) {
    GetParam().change(h);
    return base::Error();
  }));
  EXPECT_TRUE(idle->waitFor(10s).has_value()) << "the idle connection is still up";
  // Two such lines are awaited, one for the idle connection and one for client's.
  EXPECT_TRUE(logs.waitForPrefix(std::string("BBS ABC ") + GetParam().why + ": its connection from 127.0.0.1:", 2))
      << logs.all();

  auto refused = player("[ABC]Bob");
  ASSERT_TRUE(refused);
  EXPECT_EQ(test_support::readAll(*refused, 10s), kAck + "\r\nYour BBS is not allowed on the Quorvel at the moment.\r\n");
  // Ann is still in the menu and must keep the connection up. The 300 ms are three times the
  // t.watch set in startHub().
  EXPECT_FALSE(client->waitFor(300ms).has_value()) << "a connection with a player ended";

  ASSERT_FALSE(staying->write("Q"));  // the player in the menu carried on, and now leaves
  EXPECT_EQ(test_support::readAll(*staying, 10s), "Q\r\n");
  EXPECT_TRUE(client->waitFor(10s).has_value()) << "the emptied connection is still up";
}

INSTANTIATE_TEST_SUITE_P(
    Changes, Revocations,
    testing::Values(Revocation{"NewPassword",
                               [](store::Hub& h) { h.FindBBS("ABC")->PasswordHash = *base::bcryptHash("another"); },
                               "given a new password"},
                    Revocation{"Disabled", [](store::Hub& h) { h.FindBBS("ABC")->Enabled = false; }, "disabled"},
                    Revocation{"Removed", [](store::Hub& h) { h.BBSes.clear(); }, "removed"},
                    // bbs remove, then bbs add of the same tag and user: a new BBS with a new password.
                    Revocation{"RemovedAndAddedAgain",
                               [](store::Hub& h) {
                                 // Copied before the list is cleared, since the pointer from
                                 // FindBBS would not outlive its entry. Removing and adding happen
                                 // in one update, and the reason expected in the log is the new
                                 // password, not "removed".
                                 store::BBS again = *h.FindBBS("ABC");
                                 h.BBSes.clear();
                                 again.PasswordHash = *base::bcryptHash("bbs-secret-2");
                                 h.BBSes.push_back(again);
                               },
                               "given a new password"}),
    [](const testing::TestParamInfo<Revocation>& info) { return info.param.name; });

// Disabled and enabled again before a new player comes: the connection stays revoked, and a new
// connection with the password logs in and takes players.
TEST_F(SSHRoad, ARevokedConnectionStaysRevokedWhenTheBBSIsEnabledAgain) {
  startHub();
  auto staying = player("[ABC]Ann");
  ASSERT_TRUE(staying);
  ASSERT_TRUE(test_support::readUntil(*staying, kPrompt).ok());
  changeBBS([](store::BBS& b) { b.Enabled = false; });
  // The hub must have noticed the first change before the second is made; otherwise it might never
  // see the BBS disabled, and nothing would be revoked.
  ASSERT_TRUE(logs.waitForPrefix("BBS ABC disabled: its connection from 127.0.0.1:"));
  changeBBS([](store::BBS& b) { b.Enabled = true; });
  // Uses the old connection while hub.json already says enabled, so the refusal can only come from
  // what the hub remembers about the connection.
  auto refused = player("[ABC]Bob");
  ASSERT_TRUE(refused);
  EXPECT_EQ(test_support::readAll(*refused, 10s), kAck + "\r\nYour BBS is not allowed on the Quorvel at the moment.\r\n");
  EXPECT_TRUE(logs.has("[ABC] refused [ABC]Bob: connection revoked")) << logs.all();

  auto fresh = connectBBS();
  ASSERT_TRUE(fresh);
  auto ch = fresh->openDirectTcpip("127.0.0.1", 513, "127.0.0.1", 40513);
  ASSERT_TRUE(ch.ok());
  ASSERT_FALSE((*ch)->write(rlogin::Handshake{"pw", "[ABC]Cid", "", ""}.Bytes()));
  EXPECT_TRUE(test_support::readUntil(**ch, kPrompt).ok());
}

// bbs disconnect: the request file in the hub folder ends the BBS's connections at once, its
// players told first; the request is taken away.
TEST_F(SSHRoad, DisconnectRequestEndsTheBBSsConnectionsAndPlayersAtOnce) {
  doorBBS.setEchoDoor();
  startHub();
  auto inMenu = player("[ABC]Ann");
  auto inGame = player("[ABC]Bob", "lord");
  ASSERT_TRUE(inMenu && inGame);
  ASSERT_TRUE(test_support::readUntil(*inMenu, kPrompt).ok());
  ASSERT_TRUE(doorBBS.waitForLogins(1));

  // The tag in the file's name tells the hub whose connections to end.
  const std::string request = store.path("disconnect-ABC");
  ASSERT_FALSE(os::writeFile(request, "", 0600));
  const std::string line = std::string("\r\n") + session::kDisconnectLine + "\r\n";
  EXPECT_EQ(test_support::readAll(*inMenu, 10s), line);
  std::string game = test_support::readAll(*inGame, 10s);
  EXPECT_EQ(game.substr(game.size() >= line.size() ? game.size() - line.size() : 0), line) << game;
  EXPECT_TRUE(client->waitFor(5s).has_value());
  // The hub is still running here, unlike after stopHub(), so the line may come a little after the
  // channels have ended and has to be waited for.
  EXPECT_TRUE(logs.waitFor("BBS ABC disconnected by the operator (1 connections)")) << logs.all();
  // Checked without a wait, so it relies on the hub taking the request away before it logs the
  // line above.
  EXPECT_FALSE(std::filesystem::exists(request));
}

}  // namespace
}  // namespace hub::front
