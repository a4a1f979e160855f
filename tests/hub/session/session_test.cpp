// server::session driven directly over a connected stream pair, with a real store in a temporary
// folder, a fake jsexec, the door BBS double and short timings. The games are played over both
// kinds of channel: a plain socket (carried by the hub's loop for a player's TCP connection), and
// a channel of the SSH layer (whose connection thread then carries the game).
#include "src/hub/session/server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

#include "src/base/bcrypt.h"
#include "src/hub/cli/cli.h"
#include "src/hub/session/accounts.h"
#include "src/hub/session/menu.h"
#include "src/rlogin/handshake.h"
#include "src/hub/front/ssh_player_channel.h"
#include "tests/hub/session/plain_channel.h"
#include "tests/hub/session/screens.h"
#include "tests/support/door_bbs.h"
#include "tests/support/fake_program.h"
#include "tests/support/full_disk.h"
#include "tests/support/log_capture.h"
#include "tests/support/proc_counts.h"
#include "tests/support/ssh_server.h"
#include "tests/support/streams.h"
#include "tests/support/synchronet_double.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"
#include "tests/support/watchdog.h"

namespace hub::session {
namespace {

using namespace std::chrono_literals;
using test_support::DoorStep;

using screens::kAck;
using screens::kPrompt;

Timing fastTiming() {
  Timing t;
  t.sessionStart = 300ms;
  t.refusal = 20ms;
  t.accountRetry = 20ms;
  t.accountLimit = 5s;
  t.menuIdle = 10s;
  t.doorDial = 2s;
  t.doorAnswer = 5s;
  t.shortPlay = 1s;
  t.lastScreen = 100ms;
  return t;
}

/// One player's visit: the player's end of the channel and the session's thread.
struct Visit {
  std::shared_ptr<base::Stream> player;
  std::thread thread;

  Visit() = default;
  Visit(Visit&&) = default;
  /// A test that stopped early still ends the session: the player hangs up.
  ~Visit() {
    if (thread.joinable()) {
      if (player) player->close();
      join();
    }
  }

  /// Everything the player receives until the session closes the channel.
  std::string rest() { return test_support::readAll(*player, 10s); }
  base::Result<std::string> until(std::string_view text) { return test_support::readUntil(*player, text, 10s); }
  void send(std::string_view bytes) { ASSERT_FALSE(player->write(bytes)); }
  void join() {
    test_support::Watchdog dog(10s, [] {
      ADD_FAILURE() << "session did not end";
      std::abort();
    });
    if (thread.joinable()) thread.join();
  }
};

struct SessionTest : ::testing::Test {
  test_support::TempDir dir;
  store::Store store{dir.path()};
  test_support::FakeProgram jsexec{dir.path(), "jsexec"};
  test_support::FakeProgram kestrine{dir.path(), "kestrine"};
  test_support::DoorBBS doorBBS;
  test_support::LogCapture logs;
  server srv{store::Store(dir.path()), fastTiming()};
  std::vector<Visit*> open;
  bool overSSH = false;  // sessions on channels of the SSH layer rather than plain streams
  std::unique_ptr<test_support::SSHServer> sshServer;
  std::shared_ptr<ssh::ClientConnection> sshConn;
  std::mutex hubSidesMu;
  std::condition_variable hubSideCame;
  std::deque<std::shared_ptr<ssh::ChannelStream>> hubSides;  // the server's ends of new channels; guarded by hubSidesMu

  SessionTest() {
    store::Hub h = baseHub();
    writeHub(h);
  }

  store::Hub baseHub() {
    store::Hub h = store::defaultHub();
    h.Settings.HubName = "Test Quorvel";
    h.Settings.JSExec = jsexec.path();
    h.Settings.Kestrine = kestrine.path();
    h.Settings.BackendRLogin = doorBBS.address();
    store::BBS abc;
    abc.Tag = "ABC";
    abc.Name = "Alpha";
    abc.SSHUser = "alpha";
    abc.Enabled = true;
    h.BBSes.push_back(abc);
    h.Doors.push_back(store::Door{"lord", "Legend of the Red Dragon", "LORD", true});
    h.Doors.push_back(store::Door{"tw2002", "Trade Wars 2002", "TW2002", false});
    h.Doors.push_back(store::Door{"Bre", "Barren Realms Elite", "BRE", true});
    return h;
  }
  void writeHub(const store::Hub& h) { ASSERT_FALSE(store::Store::writeJSON(store.path("hub.json"), h)); }
  void writePlayers(const store::Players& p) { ASSERT_FALSE(store::Store::writeJSON(store.path("players.json"), p)); }
  store::Players players() {
    auto p = store.LoadPlayers();
    EXPECT_TRUE(p.ok()) << p.error().message();
    return p.ok() ? *p : store::Players{};
  }
  long live(const std::string& tag = "ABC") {
    return srv.registry.places(tag);
  }

  /// A new SSH channel: its server's end for the session, its client's end for the player.
  std::pair<std::shared_ptr<playerChannel>, std::shared_ptr<base::Stream>> sshChannel() {
    if (!sshServer) {
      sshServer = std::make_unique<test_support::SSHServer>([this](std::shared_ptr<ssh::ChannelStream> ch) {
        std::lock_guard lk(hubSidesMu);
        hubSides.push_back(std::move(ch));
        hubSideCame.notify_all();
      });
      auto conn = sshServer->connect();
      EXPECT_TRUE(conn.ok()) << conn.error().message();
      if (conn.ok()) sshConn = *conn;
    }
    if (!sshConn) return {};
    std::shared_ptr<base::Stream> player = test_support::openChannel(*sshConn);
    std::unique_lock lk(hubSidesMu);
    EXPECT_TRUE(hubSideCame.wait_for(lk, 10s, [&] { return !hubSides.empty(); }));
    if (hubSides.empty()) return {};
    auto hubSide = std::make_shared<front::sshPlayerChannel>(std::move(hubSides.front()));
    hubSides.pop_front();
    return {hubSide, player};
  }

  /// Starts a session on tag and sends the handshake bytes (nothing when empty).
  Visit start(const std::string& handshake, const std::string& tag = "ABC") {
    std::shared_ptr<playerChannel> hubSide;
    Visit v;
    if (overSSH) {
      std::tie(hubSide, v.player) = sshChannel();
    } else {
      test_support::StreamPair pair = test_support::streamPair();
      hubSide = std::make_shared<plainChannel>(std::shared_ptr<net::TcpConn>(std::move(pair.a)));
      v.player = std::move(pair.b);
    }
    v.thread = std::thread([this, tag, hubSide] { srv.session(tag, hubSide); });
    if (!handshake.empty()) v.send(handshake);
    return v;
  }
  Visit visit(const std::string& serverUser, const std::string& password = "pw", const std::string& terminal = "",
              const std::string& speed = "") {
    return start(rlogin::Handshake{password, serverUser, terminal, speed}.Bytes());
  }
  std::string menuFor(const std::string& id) { return screens::menuFor(store, id); }
  /// Reads the acknowledgement and the menu screen.
  void expectMenu(Visit& v, const std::string& id = "[ABC]Bob", const std::string& before = "") {
    base::Result<std::string> got = v.until(kPrompt);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, kAck + before + menuFor(id));
  }
  /// The real mkuser.js over a Synchronet-like user base (in its own folder) as the door BBS's accounts.
  std::unique_ptr<test_support::TempDir> sbbsDir;
  std::unique_ptr<test_support::SynchronetDouble> sbbs;
  void useSynchronet() {
    srv.timing.accountLimit = 20s;  // Node.js starting on a busy machine: as long as the hub allows
    sbbsDir = std::make_unique<test_support::TempDir>();
    sbbs = std::make_unique<test_support::SynchronetDouble>(sbbsDir->path());
    ASSERT_FALSE(writeAccountScript(store));
    store::Hub h = baseHub();
    h.Settings.JSExec = sbbs->jsexec();
    h.Settings.SBBSCtrl = sbbs->ctrl();
    writeHub(h);
  }
  /// Leaves the menu with Q and waits for the session's end.
  void quit(Visit& v) {
    v.send("q");
    EXPECT_EQ(v.rest(), "Q\r\n");
    v.join();
  }
};

// A player costs the session's own thread and no other: none waits for the RLogin start beside it,
// and none reads keys for the menu.
TEST_F(SessionTest, APlayerIsOneThreadFromTheStartToTheMenu) {
  const int before = test_support::threads(::getpid());
  srv.timing.sessionStart = 10s;
  Visit v = start("");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(test_support::threads(::getpid()), before + 1) << "waiting for the RLogin start";
  v.send(rlogin::Handshake{"pw", "Bob", "", ""}.Bytes());
  expectMenu(v);
  EXPECT_EQ(test_support::threads(::getpid()), before + 1) << "in the menu";
  quit(v);
}

TEST_F(SessionTest, AdmitsANewPlayer) {
  Visit v = visit("Bob", "secret");
  expectMenu(v);
  EXPECT_EQ(live(), 1);
  store::Players ps = players();
  ASSERT_EQ(ps.count("[abc]bob"), 1u);
  const store::Player& p = ps["[abc]bob"];
  EXPECT_EQ(p.ID, "[ABC]Bob");
  EXPECT_EQ(p.Tag, "ABC");
  EXPECT_EQ(p.Name, "Bob");
  EXPECT_EQ(p.Alias, "Bob (ABC)");
  EXPECT_EQ(p.BackendPass.size(), 16u);
  EXPECT_TRUE(base::bcryptMatches(p.RemotePWHash, "secret"));
  EXPECT_LE(p.FirstSeen, p.LastSeen);
  EXPECT_FALSE(p.FirstSeen.isZero());
  EXPECT_TRUE(logs.has("New player [ABC]Bob -> \"Bob (ABC)\""));

  // The account was set up with the player's alias and door-BBS password.
  auto calls = jsexec.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"-c", "/sbbs/ctrl", "-n", store.path("mkuser.js"),
                                                      "Bob (ABC)", "Quorvel player"}));
  EXPECT_EQ(calls[0].input, p.BackendPass + "\n");
  quit(v);
  EXPECT_EQ(live(), 0);
}

TEST_F(SessionTest, NamesAndTags) {
  struct Case {
    std::string serverUser, id;
  } cases[] = {
      {"[abc]Bob", "[ABC]Bob"},
      {"[ABC]  Bob  ", "[ABC]Bob"},
      {"Bob", "[ABC]Bob"},
      {"[ABC]" + std::string(30, 'x'), "[ABC]" + std::string(30, 'x')},
      {"  Caf\xc3\xa9", "[ABC]Caf"},
  };
  for (const Case& c : cases) {
    Visit v = visit(c.serverUser);
    expectMenu(v, c.id);
    quit(v);
  }
  store::Players ps = players();
  EXPECT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps["[abc]bob"].ID, "[ABC]Bob");  // the case of the first visit
}

// Every refusal: the acknowledgement, the message in CR LF, the channel closed; its log line; the
// place in live given back.
TEST_F(SessionTest, Refusals) {
  auto hashOf = [](const std::string& pw) { return *base::bcryptHash(pw); };
  store::Player known;
  known.ID = "[ABC]Bob";
  known.Tag = "ABC";
  known.Name = "Bob";
  known.Alias = "Bob (ABC)";
  known.BackendPass = "abcdefghjkmnpqrs";
  known.RemotePWHash = hashOf("right");
  const std::string kProblem = "The Quorvel has a problem. Please tell your sysop.";
  const std::string kName = "Your user name can't be used on the Quorvel.";
  const std::string kTag = "This connection is not allowed (wrong system tag).";
  const std::string kBBS = "Your BBS is not allowed on the Quorvel at the moment.";
  const std::string kPass = "Your Quorvel password doesn't match. Ask your sysop to contact the hub.";
  struct Case {
    std::string what;
    std::function<void()> setup;
    std::string serverUser, password;
    std::string message;
    std::string log;  // exact line, or a prefix ending in ": "
  } cases[] = {
      {"other tag", {}, "[XYZ]Bob", "pw", kTag, "[ABC] refused \"[XYZ]Bob\": wrong system tag"},
      {"longer tag", {}, "[ABCD]Bob", "pw", kTag, "[ABC] refused \"[ABCD]Bob\": wrong system tag"},
      {"short", {}, "[AB", "pw", kTag, "[ABC] refused \"[AB\": wrong system tag"},
      {"tag alone", {}, "[ABC]", "pw", kName, ""},
      {"bracketed name", {}, "[ABC][Bob]", "pw", kName, ""},
      {"bracket inside", {}, "[ABC]Bo]b", "pw", kName, ""},
      {"31 characters", {}, std::string(31, 'y'), "pw", kName, ""},
      {"control characters only", {}, "\x01\x02", "pw", kName, ""},
      {"hub.json broken", [&] { test_support::writeFile(store.path("hub.json"), "{"); }, "Bob", "pw", kProblem,
       "hub.json: "},
      {"BBS disabled",
       [&] {
         store::Hub h = baseHub();
         h.BBSes[0].Enabled = false;
         writeHub(h);
       },
       "Bob", "pw", kBBS, "[ABC] refused [ABC]Bob: BBS disabled or removed"},
      {"BBS removed",
       [&] {
         store::Hub h = baseHub();
         h.BBSes.clear();
         writeHub(h);
       },
       "Bob", "pw", kBBS, "[ABC] refused [ABC]Bob: BBS disabled or removed"},
      {"wrong password",
       [&] {
         writePlayers({{"[abc]bob", known}});
       },
       "[ABC]bob", "wrong", kPass, "Refused [ABC]bob: password does not match"},
      {"no password for a remembered one",
       [&] {
         writePlayers({{"[abc]bob", known}});
       },
       "Bob", "", kPass, "Refused [ABC]Bob: password does not match"},
      {"password over 72 bytes", {}, "Bob", std::string(73, 'p'), kProblem, "players.json: "},
      {"players.json broken", [&] { test_support::writeFile(store.path("players.json"), "[1]"); }, "Bob", "pw",
       kProblem, "players.json: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writeHub(baseHub());
    ::unlink(store.path("players.json").c_str());
    if (c.setup) c.setup();
    std::string playersBefore = test_support::readFile(store.path("players.json"));
    size_t logsBefore = logs.lines().size();

    Visit v = visit(c.serverUser, c.password);
    EXPECT_EQ(v.rest(), kAck + "\r\n" + c.message + "\r\n");
    v.join();
    std::vector<std::string> lines = logs.lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(logsBefore));
    if (c.log.empty()) {
      EXPECT_TRUE(lines.empty()) << logs.all();
    } else if (c.log.size() >= 2 && c.log.substr(c.log.size() - 2) == ": ") {
      ASSERT_EQ(lines.size(), 1u) << logs.all();
      EXPECT_EQ(lines[0].rfind(c.log, 0), 0u) << lines[0];
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{c.log});
    }
    EXPECT_EQ(live(), 0);
    // A refused player changes nothing in players.json (a mismatch keeps LastSeen as it was).
    if (c.message == kPass) {
      EXPECT_EQ(players()["[abc]bob"].LastSeen, known.LastSeen);
    } else if (c.message != kProblem || c.log == "players.json: ") {
      EXPECT_EQ(test_support::readFile(store.path("players.json")), playersBefore);
    }
  }
  EXPECT_TRUE(jsexec.calls().empty());
}

TEST_F(SessionTest, BadStart) {
  Visit v = start(std::string("A") + kAck + "b" + kAck + "c" + kAck + "d" + kAck);
  EXPECT_EQ(v.rest(), "");
  v.join();
  EXPECT_TRUE(logs.has("[ABC] bad RLogin start: rlogin: bad start byte")) << logs.all();

  Visit w = start(kAck + std::string(300, 'n'));
  EXPECT_EQ(w.rest(), "");
  w.join();
  EXPECT_TRUE(logs.has("[ABC] bad RLogin start: rlogin: field too long")) << logs.all();
  EXPECT_EQ(live(), 0);
}

// A handshake that never completes: the start-up timer closes the channel; nothing is written.
TEST_F(SessionTest, StartUpTimeOut) {
  auto begin = std::chrono::steady_clock::now();
  Visit v = start(kAck + "pw" + kAck + "Bo");
  EXPECT_EQ(v.rest(), "");
  v.join();
  EXPECT_GE(std::chrono::steady_clock::now() - begin, 290ms);
  std::vector<std::string> lines = logs.lines();
  ASSERT_EQ(lines.size(), 1u) << logs.all();
  EXPECT_EQ(lines[0].rfind("[ABC] bad RLogin start: ", 0), 0u) << lines[0];
}

// A handshake that dribbles in a byte at a time (with keys right behind it) is read whole.
TEST_F(SessionTest, DribbledHandshakeAndKeysBehindIt) {
  srv.timing.sessionStart = 10s;
  Visit v = start("");
  std::string bytes = rlogin::Handshake{"pw", "[ABC]Bob", "", ""}.Bytes() + "q";
  for (char c : bytes) {
    v.send(std::string_view(&c, 1));
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(v.rest(), kAck + menuFor("[ABC]Bob") + "Q\r\n");
  v.join();
}

TEST_F(SessionTest, SessionLimit) {
  store::Hub h = baseHub();
  h.Settings.MaxPerBBS = 2;
  writeHub(h);
  Visit a = visit("Ann"), b = visit("Ben");
  expectMenu(a, "[ABC]Ann");
  expectMenu(b, "[ABC]Ben");
  EXPECT_EQ(live(), 2);
  Visit c = visit("Cy");
  EXPECT_EQ(c.rest(), kAck + "\r\nToo many players from your BBS are on the Quorvel right now. Please try later.\r\n");
  c.join();
  EXPECT_EQ(live(), 2);
  quit(a);
  EXPECT_EQ(live(), 1);
  Visit d = visit("Cy");
  expectMenu(d, "[ABC]Cy");
  quit(b);
  quit(d);
  EXPECT_EQ(live(), 0);

  // 0: no limit.
  h.Settings.MaxPerBBS = 0;
  writeHub(h);
  std::vector<Visit> many;
  for (int i = 0; i < 4; ++i) many.push_back(visit("P" + std::to_string(i)));
  for (int i = 0; i < 4; ++i) expectMenu(many[i], "[ABC]P" + std::to_string(i));
  EXPECT_EQ(live(), 4);
  for (Visit& v : many) quit(v);
  EXPECT_EQ(live(), 0);
}

TEST_F(SessionTest, RememberedPassword) {
  // Without a password nothing is remembered; the next one that comes is.
  Visit a = visit("Bob", "");
  expectMenu(a);
  quit(a);
  EXPECT_EQ(players()["[abc]bob"].RemotePWHash, "");
  Visit b = visit("Bob", "");
  expectMenu(b);
  quit(b);
  base::Time seen = players()["[abc]bob"].LastSeen;
  Visit c = visit("bob", "first");
  expectMenu(c);
  quit(c);
  store::Player p = players()["[abc]bob"];
  EXPECT_TRUE(base::bcryptMatches(p.RemotePWHash, "first"));
  EXPECT_GE(p.LastSeen, seen);
  Visit d = visit("Bob", "first");
  expectMenu(d);
  quit(d);
  Visit e = visit("Bob", "second");
  EXPECT_EQ(e.rest(), kAck + "\r\nYour Quorvel password doesn't match. Ask your sysop to contact the hub.\r\n");
  e.join();
  EXPECT_EQ(players().size(), 1u);
}

// The server keeps the players map of its last transaction; what other processes and hands do to
// players.json in between must still count at the next admission: a `player reset` by the command
// line, and an edit in place that keeps the file's size and modification time.
TEST_F(SessionTest, ChangesBetweenAdmissionsCount) {
  Visit a = visit("Bob", "first");
  expectMenu(a);
  quit(a);

  std::ostringstream out, err;
  ASSERT_EQ(cli::run({"-d", dir.path(), "player", "reset", "[ABC]Bob"}, cli::Env{}, out, err), 0) << err.str();
  Visit b = visit("Bob", "second");
  expectMenu(b);
  quit(b);
  const std::string second = players()["[abc]bob"].RemotePWHash;
  ASSERT_TRUE(base::bcryptMatches(second, "second"));

  // The stored hash swapped for one of "third" (bcrypt texts are all 60 bytes long).
  const std::string path = store.path("players.json");
  const std::string third = *base::bcryptHash("third");
  ASSERT_EQ(third.size(), second.size());
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string text = test_support::readFile(path);
  size_t at = text.find(second);
  ASSERT_NE(at, std::string::npos);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(third.data(), static_cast<std::streamsize>(third.size()));
  }
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  Visit c = visit("Bob", "second");
  EXPECT_EQ(c.rest(), kAck + "\r\nYour Quorvel password doesn't match. Ask your sysop to contact the hub.\r\n");
  c.join();
  Visit d = visit("Bob", "third");
  expectMenu(d);
  quit(d);
  EXPECT_EQ(players()["[abc]bob"].RemotePWHash, third);
}

TEST_F(SessionTest, AliasesStayUnique) {
  store::Player other;
  other.ID = "[XYZ]Bob";
  other.Tag = "XYZ";
  other.Name = "Bob";
  other.Alias = "bob (abc)";
  other.BackendPass = "abcdefghjkmnpqrs";
  writePlayers({{"[xyz]bob", other}});
  Visit v = visit("Bob");
  expectMenu(v);
  quit(v);
  EXPECT_EQ(players()["[abc]bob"].Alias, "Bob2 (ABC)");
  EXPECT_TRUE(logs.has("New player [ABC]Bob -> \"Bob2 (ABC)\""));
}

TEST_F(SessionTest, AccountSetUpRetriesThenGivesUp) {
  jsexec.respond("loading\nERR new_user failed: -3\n");
  Visit v = visit("Bob");
  EXPECT_EQ(v.rest(), kAck + "\r\nSorry, your Quorvel account could not be set up. Please try later.\r\n");
  v.join();
  EXPECT_EQ(jsexec.calls().size(), 3u);
  EXPECT_TRUE(logs.has("Could not set up [ABC]Bob on the door BBS: no OK from mkuser.js: loading | ERR new_user failed: -3"))
      << logs.all();
  EXPECT_EQ(live(), 0);
}

// The door BBS's own accounts are never the hub's to take: a new player whose alias names one gets
// the next alias of the numbering; the hub's own account is found on later visits, and adopted
// again when players.json lost the player's record (restored from an older backup).
TEST_F(SessionTest, AccountsTheHubDidNotMakeAreLeftAlone) {
  useSynchronet();
  sbbs->addUser("Eve (ABC)", "her own");
  Visit v = visit("Eve");
  expectMenu(v, "[ABC]Eve");
  quit(v);
  store::Player p = players()["[abc]eve"];
  EXPECT_EQ(p.Alias, "Eve2 (ABC)");
  EXPECT_TRUE(logs.has("New player [ABC]Eve -> \"Eve (ABC)\""));
  EXPECT_TRUE(logs.has("[ABC]Eve: \"Eve (ABC)\" is an account on the door BBS that the hub did not make; the "
                       "player's alias is now \"Eve2 (ABC)\""))
      << logs.all();
  ASSERT_EQ(sbbs->usersNamed("Eve (ABC)").size(), 1u);
  EXPECT_EQ(sbbs->usersNamed("Eve (ABC)")[0].password, "HER OWN");
  EXPECT_EQ(sbbs->usersNamed("Eve (ABC)")[0].comment, "local user");
  ASSERT_EQ(sbbs->usersNamed("Eve2 (ABC)").size(), 1u);
  const int number = sbbs->usersNamed("Eve2 (ABC)")[0].number;
  EXPECT_EQ(sbbs->usersNamed("Eve2 (ABC)")[0].password, base::ascii::toUpper(p.BackendPass));

  // Her next visit finds her own account, as before.
  Visit w = visit("eve");
  expectMenu(w, "[ABC]Eve");
  quit(w);
  EXPECT_EQ(players()["[abc]eve"].Alias, "Eve2 (ABC)");

  // players.json without her: a new record, a new password, and the hub's account taken up again.
  ::unlink(store.path("players.json").c_str());
  Visit x = visit("Eve");
  expectMenu(x, "[ABC]Eve");
  quit(x);
  store::Player again = players()["[abc]eve"];
  EXPECT_EQ(again.Alias, "Eve2 (ABC)");
  ASSERT_EQ(sbbs->usersNamed("Eve2 (ABC)").size(), 1u);
  EXPECT_EQ(sbbs->usersNamed("Eve2 (ABC)")[0].number, number);
  EXPECT_EQ(sbbs->usersNamed("Eve2 (ABC)")[0].password, base::ascii::toUpper(again.BackendPass));
  EXPECT_EQ(sbbs->users().size(), 2u);
  EXPECT_EQ(sbbs->usersNamed("Eve (ABC)")[0].password, "HER OWN");
}

// An alias that the door BBS refuses (Synchronet refuses every name holding "sysop") is replaced at
// once by one of the hub's own making; so is a stored one at the player's next visit.
TEST_F(SessionTest, AnAliasTheDoorBBSRefusesIsReplaced) {
  useSynchronet();
  Visit v = visit("Sysop");
  expectMenu(v, "[ABC]Sysop");
  quit(v);
  EXPECT_EQ(players()["[abc]sysop"].Alias, "Player (ABC)");
  EXPECT_TRUE(logs.has("[ABC]Sysop: the door BBS refused the alias \"Sysop (ABC)\"; the player's alias is now "
                       "\"Player (ABC)\""))
      << logs.all();
  ASSERT_EQ(sbbs->usersNamed("Player (ABC)").size(), 1u);
  EXPECT_TRUE(sbbs->usersNamed("Sysop (ABC)").empty());

  // A record from before, whose alias the door BBS never took; "Player2 (ABC)" is a local user's.
  store::Players ps = players();
  store::Player old;
  old.ID = "[ABC]The Sysop";
  old.Tag = "ABC";
  old.Name = "The Sysop";
  old.Alias = "The Sysop (ABC)";
  old.BackendPass = "abcdefghjkmnpqrs";
  ps["[abc]the sysop"] = old;
  writePlayers(ps);
  sbbs->addUser("Player2 (ABC)", "someone");
  Visit w = visit("The Sysop");
  expectMenu(w, "[ABC]The Sysop");
  quit(w);
  EXPECT_EQ(players()["[abc]the sysop"].Alias, "Player3 (ABC)");
  EXPECT_TRUE(logs.has("[ABC]The Sysop: \"Player2 (ABC)\" is an account on the door BBS that the hub did not make; "
                       "the player's alias is now \"Player3 (ABC)\""))
      << logs.all();
  EXPECT_EQ(sbbs->usersNamed("Player2 (ABC)")[0].password, "SOMEONE");
  EXPECT_EQ(sbbs->usersNamed("Player3 (ABC)")[0].password, "ABCDEFGHJKMNPQRS");
}

// A lasting answer is not tried again after a pause; new aliases are bounded, and then the player
// gets the usual message. kestrine cannot tell a lasting refusal: its three tries stay.
TEST_F(SessionTest, LastingAnswersAndTheirBounds) {
  jsexec.respond("ERR taken: x\n", 1);
  Visit v = visit("Bob");
  EXPECT_EQ(v.rest(), kAck + "\r\nSorry, your Quorvel account could not be set up. Please try later.\r\n");
  v.join();
  std::vector<test_support::FakeProgram::Call> calls = jsexec.calls();
  ASSERT_EQ(calls.size(), 11u);  // the alias and ten new ones
  EXPECT_EQ(calls[1].args[4], "Bob2 (ABC)");
  EXPECT_EQ(calls[10].args[4], "Bob11 (ABC)");
  EXPECT_EQ(players()["[abc]bob"].Alias, "Bob11 (ABC)");
  EXPECT_TRUE(logs.has("Could not set up [ABC]Bob on the door BBS: exit status 1: ERR taken: x")) << logs.all();

  store::Hub h = baseHub();
  h.Settings.DoorBBS = "kestrine";
  writeHub(h);
  kestrine.respond("ERR refused: whatever\n", 1);
  Visit w = visit("Kim");
  EXPECT_EQ(w.rest(), kAck + "\r\nSorry, your Quorvel account could not be set up. Please try later.\r\n");
  w.join();
  EXPECT_EQ(kestrine.calls().size(), 3u);
  EXPECT_EQ(players()["[abc]kim"].Alias, "Kim (ABC)");
}

// A file of Synchronet's that the account script cannot write: lasting, so the player is told at
// once, with one run and the same alias.
TEST_F(SessionTest, AFileTheScriptCannotWrite) {
  jsexec.respond("ERR cannot write /sbbs/ctrl/node.dab\n", 1);
  Visit v = visit("Bob");
  EXPECT_EQ(v.rest(), kAck + "\r\nSorry, your Quorvel account could not be set up. Please try later.\r\n");
  v.join();
  EXPECT_EQ(jsexec.calls().size(), 1u);
  EXPECT_EQ(players()["[abc]bob"].Alias, "Bob (ABC)");
  EXPECT_TRUE(logs.has("Could not set up [ABC]Bob on the door BBS: exit status 1: ERR cannot write /sbbs/ctrl/node.dab"))
      << logs.all();
}

// A Linux hub with Synchronet's Windows paths: the log says which program could not start and why,
// in one sentence.
TEST_F(SessionTest, AnAccountProgramThatCannotStart) {
  store::Hub h = baseHub();
  h.Settings.JSExec = "C:\\sbbs\\exec\\jsexec.exe";
  writeHub(h);
  Visit v = visit("Bob");
  EXPECT_EQ(v.rest(), kAck + "\r\nSorry, your Quorvel account could not be set up. Please try later.\r\n");
  v.join();
  EXPECT_TRUE(logs.has("Could not set up [ABC]Bob on the door BBS: cannot start \"C:\\sbbs\\exec\\jsexec.exe\": no "
                       "program of that name on the search path (PATH)"))
      << logs.all();
}

TEST_F(SessionTest, KestrineAccount) {
  store::Hub h = baseHub();
  h.Settings.DoorBBS = "kestrine";
  h.Settings.KestrineDir = "/srv/kestrine";
  writeHub(h);
  kestrine.respond("OK Bob (ABC)\n");
  Visit v = visit("Bob");
  expectMenu(v);
  quit(v);
  auto calls = kestrine.calls();
  ASSERT_EQ(calls.size(), 1u);
  const std::string pass = players()["[abc]bob"].BackendPass;
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"user", "ensure", "Bob (ABC)", "-d", "/srv/kestrine"}));
  EXPECT_EQ(calls[0].input, pass + "\n");
  EXPECT_TRUE(calls[0].inputEnded);
  EXPECT_TRUE(jsexec.calls().empty());
}

TEST_F(SessionTest, HangingAccountProgramIsKilledAtTheLimit) {
  srv.timing.accountLimit = 1s;  // time enough for the script to say "working" on a busy machine
  jsexec.hang("working\n");
  auto begin = std::chrono::steady_clock::now();
  Visit v = visit("Bob");
  EXPECT_EQ(v.rest(), kAck + "\r\nSorry, your Quorvel account could not be set up. Please try later.\r\n");
  v.join();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
  auto calls = jsexec.calls();
  ASSERT_EQ(calls.size(), 3u);
  for (const auto& call : calls) EXPECT_FALSE(test_support::processRunning(call.pid));
  EXPECT_TRUE(logs.has("Could not set up [ABC]Bob on the door BBS: did not finish within 1 s: working")) << logs.all();
}

// The door named in the handshake: played at once, and the player goes back to the BBS after it.
TEST_F(SessionTest, DoorNamedInTheHandshake) {
  doorBBS.setDoor({DoorStep::send("Welcome to LORD\r\n"), DoorStep::expect("bye"), DoorStep::send("Farewell\r\n")});
  Visit v = visit("Bob", "pw", "LoRd");
  base::Result<std::string> got = v.until("Welcome to LORD\r\n");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, kAck + "Welcome to LORD\r\n");
  v.send("bye");
  EXPECT_EQ(v.rest(), "Farewell\r\n");
  v.join();

  store::Player p = players()["[abc]bob"];
  auto logins = doorBBS.logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0], (rlogin::Handshake{p.BackendPass, "Bob (ABC)", "xtrn=LORD", "38400"}));
  EXPECT_EQ(p.Plays, (std::map<std::string, int64_t>{{"lord", 1}}));
  EXPECT_TRUE(logs.has("[ABC]Bob started lord"));
  EXPECT_TRUE(logs.has("[ABC]Bob left lord after 0s")) << logs.all();
  EXPECT_EQ(live(), 0);
}

TEST_F(SessionTest, ClosedAndUnknownDoorsInTheHandshake) {
  Visit v = visit("Bob", "pw", "TW2002");
  expectMenu(v, "[ABC]Bob", "\r\nThat game is closed at the moment.\r\n");
  quit(v);
  Visit w = visit("Bob", "pw", "nosuchdoor");
  expectMenu(w);
  quit(w);
  EXPECT_TRUE(doorBBS.logins().empty());
}

// A terminal type where the door code goes is a menu launch, also when a door (added before such
// codes were refused) has that code: the menu offers that door, and no door starts by itself.
TEST_F(SessionTest, ATerminalTypeInTheHandshakeOpensTheMenu) {
  store::Hub h = baseHub();
  h.Doors.push_back(store::Door{"ansi", "Ansi Art", "ANSIART", true});
  h.Doors.push_back(store::Door{"tmux-256color", "Tmux Trek", "TMUX", true});
  writeHub(h);
  for (const char* terminal : {"ANSI", "TMUX-256COLOR"}) {
    Visit v = visit("Bob", "pw", terminal, "38400");
    expectMenu(v);
    quit(v);
  }
  EXPECT_TRUE(doorBBS.logins().empty());
  EXPECT_EQ(logs.countContaining(" started "), 0) << logs.all();
}

// The menu chooses a door; when the door ends the menu comes back; the play counts add up under
// the door's code exactly as hub.json writes it.
// The games, over each kind of channel.
struct PlayTest : SessionTest, ::testing::WithParamInterface<bool> {
  PlayTest() { overSSH = GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(Channels, PlayTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "SSH" : "Stream"; });

TEST_P(PlayTest, MenuPlayAndReturn) {
  doorBBS.setDoor({DoorStep::send("Hello\r\n"), DoorStep::expect("x")});
  Visit v = visit("Bob", "pw", "", "9600");
  expectMenu(v);
  // Menu order: Barren Realms Elite (1), Legend of the Red Dragon (2).
  for (int round = 0; round < 2; ++round) {
    v.send("1");
    base::Result<std::string> got = v.until("Hello\r\n");
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, "1\r\n\r\n\033[0;37mStarting Barren Realms Elite...\033[0m\r\nHello\r\n");
    v.send("x");
    got = v.until(kPrompt);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, menuFor("[ABC]Bob"));
  }
  quit(v);
  auto logins = doorBBS.logins();
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[0].Terminal, "xtrn=BRE");
  EXPECT_EQ(logins[0].Speed, "9600");
  EXPECT_EQ(players()["[abc]bob"].Plays, (std::map<std::string, int64_t>{{"Bre", 2}}));
}

// After a door the menu is back on the section and page the door was chosen from; the menu on
// another player's screen counts the player in that door meanwhile.
TEST_P(PlayTest, BackToTheSectionAndPage) {
  doorBBS.setDoor({DoorStep::send("Hello\r\n"), DoorStep::expect("x")});
  store::Hub h = baseHub();
  for (int i = 1; i <= 40; ++i) {
    h.Doors.push_back(store::Door{fmt::format("zork{:02}", i), fmt::format("Zork {:02}", i), "ZORK", true, "Adventures"});
  }
  writeHub(h);
  Visit v = visit("Bob");
  base::Result<std::string> got = v.until(kPrompt);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_NE(got->find("1\033[0;37m) Adventures"), std::string::npos) << *got;
  EXPECT_NE(got->find("2\033[0;37m) Other games"), std::string::npos) << *got;
  for (const char* key : {"1", ">"}) {
    v.send(key);
    got = v.until(kPrompt);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_NE(got->find(*key == '1' ? "page 1 of 2" : "page 2 of 2"), std::string::npos) << *got;
  }
  v.send("1");
  got = v.until("Hello\r\n");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "1\r\n\r\n\033[0;37mStarting Zork 35...\033[0m\r\nHello\r\n");

  Visit w = visit("Eve");
  got = w.until(kPrompt);
  ASSERT_TRUE(got.ok()) << got.error().message();
  w.send("1>");
  got = w.until(kPrompt);
  ASSERT_TRUE(got.ok()) << got.error().message();
  size_t row = got->find("Zork 35");
  ASSERT_NE(row, std::string::npos) << *got;
  EXPECT_EQ(got->substr(row, got->find("\r\n", row) - row), "Zork 35" + std::string(67, ' ') + "\033[1;32m1") << *got;
  quit(w);

  v.send("x");
  got = v.until(kPrompt);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_NE(got->find("Adventures"), std::string::npos) << *got;
  EXPECT_NE(got->find("page 2 of 2"), std::string::npos) << *got;
  quit(v);
}

// Keys typed while the door is being set up reach the door once the relay starts.
TEST_P(PlayTest, KeysTypedBeforeTheDoorAnswers) {
  doorBBS.setDoor({DoorStep::expect("early"), DoorStep::send("got it\r\n")});
  Visit v = visit("Bob");
  expectMenu(v);
  v.send("2");
  ASSERT_TRUE(v.until("Starting Legend of the Red Dragon...\033[0m\r\n").ok());
  v.send("early");
  base::Result<std::string> got = v.until(kPrompt);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "got it\r\n" + menuFor("[ABC]Bob"));
  quit(v);
}

TEST_P(PlayTest, PlayerLeavesMidGame) {
  doorBBS.setDoor({DoorStep::send("Hi\r\n"), DoorStep::waitForClose()});
  Visit v = visit("Bob", "pw", "lord");
  ASSERT_TRUE(v.until("Hi\r\n").ok());
  v.send("some keys");
  ASSERT_TRUE(doorBBS.waitForReceived(0, "some keys"));
  v.player->close();
  v.join();
  EXPECT_TRUE(doorBBS.waitForClosed(1));
  EXPECT_TRUE(logs.has("[ABC]Bob left lord after 0s")) << logs.all();
  EXPECT_EQ(live(), 0);
}

TEST_P(PlayTest, DoorBBSThatStopsReadingEndsThePlay) {
  srv.timing.doorWrite = 200ms;
  doorBBS.setRecordInput(false);
  doorBBS.setDoor({DoorStep::send("Hi\r\n"), DoorStep::pause(60s)});
  Visit v = visit("Bob", "pw", "lord");
  ASSERT_TRUE(v.until("Hi\r\n").ok());
  // The player types on while the door BBS reads nothing. Once every buffer on the way is full
  // the hub's write to the door gives up, the play ends, and so does the session (the door was
  // named in the handshake), which ends the typing too.
  std::thread typist([&] {
    const std::string keys(64 * 1024, 'k');
    while (!v.player->write(keys)) {
    }
  });
  v.join();
  v.player->close();
  typist.join();
  EXPECT_TRUE(logs.hasPrefix("[ABC]Bob left lord after ")) << logs.all();
  EXPECT_EQ(live(), 0);
}

// What the door BBS said last before it closed (a wrong door code) stays in front of the player for
// lastScreen before the menu is drawn over it, with no byte added; so does the hub's own message
// when the door BBS cannot be reached or refuses the login. A key ends the wait and goes on to the
// menu. A game longer than shortPlay ends straight into the menu.
TEST_P(PlayTest, TheDoorBBSsLastWordsStay) {
  useSynchronet();
  const std::string kFull = "!JavaScript logon.js line 62: Error: Invalid external program specified\r\n";
  const std::string kRefused = "\r\nSorry, the games server refused the login. Please try later.\r\n";
  const std::string kStarting = "2\r\n\r\n\033[0;37mStarting Legend of the Red Dragon...\033[0m\r\n";
  srv.timing.lastScreen = 500ms;
  Visit v = visit("Bob");
  expectMenu(v);
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refused" : "one line");
    if (refuse) {
      doorBBS.setAck(1);
    } else {
      doorBBS.setBannerDoor(kFull);
    }
    v.send("2");
    const std::string last = refuse ? kRefused : kFull;
    base::Result<std::string> got = v.until(last);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, kStarting + last);
    auto shown = std::chrono::steady_clock::now();
    got = v.until(kPrompt);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_GE(std::chrono::steady_clock::now() - shown, 450ms);
    EXPECT_EQ(*got, menuFor("[ABC]Bob"));
  }
  quit(v);
  EXPECT_EQ(players()["[abc]bob"].Plays, (std::map<std::string, int64_t>{{"lord", 1}}));  // counted as before
}

// The door BBS that takes the login and then refuses the logon in a line of its own: the line
// reaches the player as it came (colours and all, a byte at a time), stays for the hold, and the
// session ends: back to the BBS, no play counted, and the log says why in words.
TEST_P(PlayTest, TheDoorBBSsRefusalsAreNotPlays) {
  srv.timing.refusal = 400ms;
  const std::string kBanner = "\r\nSynchronet BBS for Linux  Version 3.22\r\nRLogin connection from: 127.0.0.1\r\n";
  const std::string kLogon = "\033[37;40m\033[1mLogging on to My BBS as Bob (ABC) ...\033[0;37;40m\r\n";
  const struct {
    const char* what;
    std::string said;
    std::string log;
  } cases[] = {
      {"full", kBanner + "\r\nSorry, all terminal nodes are in use or otherwise unavailable.\r\nPlease try again later.\r\n",
       "[ABC]Bob: door BBS has no free node"},
      {"logons used up", kBanner + kLogon + "Sorry, you have no more logons allowed today.\r\n",
       "[ABC]Bob: door BBS has no more logons today for \"Bob (ABC)\""},
      {"once a day", kBanner + kLogon + "You can only logon once a day.\r\n",
       "[ABC]Bob: door BBS has no more logons today for \"Bob (ABC)\" (one a day)"},
      {"node access", kBanner + kLogon + "You do not have sufficient access for this node.",
       "[ABC]Bob: door BBS gives \"Bob (ABC)\" no access to its node"},
      {"expired", kBanner + kLogon + "\033[0m\033[31m\033[1m\033[5mYour account has expired!\033[0m\r\n",
       "[ABC]Bob: door BBS account \"Bob (ABC)\" has expired"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<DoorStep> steps;
    for (char ch : c.said) steps.push_back(DoorStep::send(std::string(1, ch)));
    doorBBS.setDoor(steps);
    for (bool named : {false, true}) {
      SCOPED_TRACE(named ? "named door" : "from the menu");
      size_t logsBefore = logs.lines().size();
      Visit v = visit("Bob", "pw", named ? "lord" : "");
      if (!named) {
        expectMenu(v);
        v.send("2");
        ASSERT_TRUE(v.until("Starting Legend of the Red Dragon...\033[0m\r\n").ok());
      } else {
        ASSERT_TRUE(v.until(kAck).ok());
      }
      base::Result<std::string> got = v.until(c.said);
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.said);
      auto shown = std::chrono::steady_clock::now();
      EXPECT_EQ(v.rest(), "");  // nothing of the hub's own, then the close
      EXPECT_GE(std::chrono::steady_clock::now() - shown, 350ms);
      v.join();
      std::vector<std::string> lines = logs.lines();
      lines.erase(lines.begin(), lines.begin() + static_cast<long>(logsBefore));
      std::erase_if(lines, [](const std::string& l) { return l.rfind("New player ", 0) == 0; });
      EXPECT_EQ(lines, (std::vector<std::string>{"[ABC]Bob started lord", c.log}));
      EXPECT_TRUE(players()["[abc]bob"].Plays.empty());
      EXPECT_EQ(live(), 0);
    }
  }
}

// A door that starts and ends at once is a play; so is one whose own screen has a refusal's words
// in it and goes on past them.
TEST_P(PlayTest, QuickDoorsAndDoorsThatQuoteARefusalArePlays) {
  srv.timing.lastScreen = 50ms;
  const std::string kQuoted = "You can only logon once a day." + std::string(100, '*') + "\r\n";
  Visit v = visit("Bob");
  expectMenu(v);
  for (const std::string& said : {std::string("QUICKEND says goodbye\r\n"), kQuoted}) {
    doorBBS.setBannerDoor(said);
    v.send("2");
    base::Result<std::string> got = v.until(said);
    ASSERT_TRUE(got.ok()) << got.error().message();
    ASSERT_TRUE(v.until(kPrompt).ok());
  }
  quit(v);
  EXPECT_EQ(players()["[abc]bob"].Plays, (std::map<std::string, int64_t>{{"lord", 2}}));
  EXPECT_EQ(logs.countPrefix("[ABC]Bob left lord after "), 2);
}

// The hub's last words stay on the player's screen for the hold before the channel closes: the
// menu's idle line, a refusal, the account that could not be set up. Q goes back at once.
TEST_P(PlayTest, LastWordsStayAndQDoesNotWait) {
  srv.timing.refusal = 500ms;
  srv.timing.menuIdle = 200ms;
  const std::string kIdle = "\r\n\r\nNo key pressed for 5 minutes - returning you to your BBS.\r\n";
  auto heldFor = [](Visit& v, const std::string& line) {
    base::Result<std::string> got = v.until(line);
    EXPECT_TRUE(got.ok()) << got.error().message();
    auto shown = std::chrono::steady_clock::now();
    EXPECT_EQ(v.rest(), "");
    v.join();
    return std::chrono::steady_clock::now() - shown;
  };
  {
    SCOPED_TRACE("idle");
    Visit v = visit("Bob");
    expectMenu(v);
    EXPECT_GE(heldFor(v, kIdle), 450ms);
  }
  {
    SCOPED_TRACE("refusal");
    Visit v = visit("[XYZ]Bob");
    EXPECT_GE(heldFor(v, "This connection is not allowed (wrong system tag).\r\n"), 450ms);
  }
  {
    SCOPED_TRACE("account");
    jsexec.respond("ERR new_user failed: -3\n");
    Visit v = visit("Bob");
    EXPECT_GE(heldFor(v, "Sorry, your Quorvel account could not be set up. Please try later.\r\n"), 450ms);
    jsexec.respond("OK 1\n");
  }
  {
    SCOPED_TRACE("Q");
    Visit v = visit("Bob");
    expectMenu(v);
    v.send("q");
    EXPECT_LT(heldFor(v, "Q\r\n"), 300ms);
  }
}

TEST_P(PlayTest, AKeyEndsTheWaitAndReachesTheMenu) {
  useSynchronet();
  srv.timing.lastScreen = 10s;
  doorBBS.setBannerDoor("Error: Invalid external program specified\r\n");
  Visit v = visit("Bob");
  expectMenu(v);
  v.send("2");
  ASSERT_TRUE(v.until("specified\r\n").ok());
  auto shown = std::chrono::steady_clock::now();
  // Once the play is over (a key sent before may still reach the closing door, as it always could).
  ASSERT_TRUE(test_support::waitUntil([&] { return logs.hasPrefix("[ABC]Bob left lord after "); }, 5s));
  v.send("q");
  EXPECT_EQ(v.rest(), menuFor("[ABC]Bob") + "Q\r\n");
  EXPECT_LT(std::chrono::steady_clock::now() - shown, 5s);
  v.join();
}

// The door the member BBS named: its last words stay before the session ends, too.
TEST_P(PlayTest, NamedDoorsLastWordsStayBeforeTheEnd) {
  useSynchronet();
  srv.timing.lastScreen = 500ms;
  doorBBS.setBannerDoor("Error: Invalid external program specified\r\n");
  Visit v = visit("Bob", "pw", "lord");
  ASSERT_TRUE(v.until("specified\r\n").ok());
  auto shown = std::chrono::steady_clock::now();
  EXPECT_EQ(v.rest(), "");
  EXPECT_GE(std::chrono::steady_clock::now() - shown, 450ms);
  v.join();
}

// A game that the player ended with a key, after longer than the short-play limit and the door
// BBS's terminal detection, ends straight into the menu.
TEST_P(PlayTest, AGameThePlayerEndsGoesStraightToTheMenu) {
  useSynchronet();
  srv.timing.shortPlay = 300ms;
  srv.timing.terminalDetection = 200ms;
  srv.timing.lastScreen = 10s;
  // Well beyond both, measured from the door BBS's answer: a loaded machine may answer late.
  doorBBS.setDoor({DoorStep::send("Hello\r\n"), DoorStep::pause(1500ms), DoorStep::send("Press x\r\n"),
                   DoorStep::expect("x"), DoorStep::send("Goodbye\r\n")});
  Visit v = visit("Bob");
  expectMenu(v);
  v.send("2");
  ASSERT_TRUE(v.until("Press x\r\n").ok());
  auto pressed = std::chrono::steady_clock::now();
  v.send("x");
  // The door's last line and the menu may come in one read: both are read together.
  base::Result<std::string> got = v.until(kPrompt);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_NE(got->find("Goodbye\r\n" + menuFor("[ABC]Bob")), std::string::npos) << *got;
  EXPECT_LT(std::chrono::steady_clock::now() - pressed, 5s) << "the menu came only after the last screen's pause";
  quit(v);
}

// A door that ends on its own after a while ("TIME UP") keeps its last words on screen, however
// long it ran, when the player's last key came long before; the terminal's own replies to the
// door BBS's questions (a cursor position report, device attributes, NUL) are no keys.
TEST_P(PlayTest, ADoorThatEndsOnItsOwnKeepsItsLastWords) {
  useSynchronet();
  srv.timing.shortPlay = 300ms;
  srv.timing.terminalDetection = 200ms;
  srv.timing.lastScreen = 700ms;
  doorBBS.setDoor({DoorStep::send("\x1b[6n"), DoorStep::expect("R"), DoorStep::send("Hello\r\n"),
                   DoorStep::pause(1500ms), DoorStep::send("\x1b[c"), DoorStep::expect("c"),
                   DoorStep::send("TIME UP\r\n")});
  Visit v = visit("Bob");
  expectMenu(v);
  v.send("2");
  ASSERT_TRUE(v.until("\x1b[6n").ok());
  v.send(std::string("\x1b[24;80R\0", 10));
  ASSERT_TRUE(v.until("\x1b[c").ok());
  v.send("\x1b[?1;");  // a reply cut in two
  std::this_thread::sleep_for(20ms);
  v.send("2c");
  ASSERT_TRUE(v.until("TIME UP\r\n").ok());
  auto shown = std::chrono::steady_clock::now();
  base::Result<std::string> got = v.until(kPrompt);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_GE(std::chrono::steady_clock::now() - shown, 600ms);
  EXPECT_EQ(*got, menuFor("[ABC]Bob"));
  quit(v);
}

// The door BBS that asks for a password after all (the account's password was changed behind the
// hub's back) or starts its new-user registration (the account is gone): the door connection ends
// there, the player sees the hub's line and never the prompt, the start does not count, and the
// account is set up again for the next try. The refusal's text comes a byte at a time.
TEST_P(PlayTest, TheDoorBBSsRefusalNeverReachesThePlayer) {
  useSynchronet();
  srv.timing.lastScreen = 100ms;
  const std::string kBanner = std::string("\0\r\nSynchronet BBS for Linux  Version 3.22\r\n", 43);
  const std::string kRefused = "\r\nSorry, the games server refused the login. Please try later.\r\n";
  const std::string kStarting = "2\r\n\r\n\033[0;37mStarting Legend of the Red Dragon...\033[0m\r\n";
  auto bytewise = [](const std::string& text) {
    std::vector<DoorStep> steps;
    for (char c : text) {
      steps.push_back(DoorStep::send(std::string(1, c)));
      steps.push_back(DoorStep::pause(1ms));
    }
    return steps;
  };
  Visit v = visit("Bob");
  expectMenu(v);
  ASSERT_EQ(sbbs->users().size(), 1u);
  struct Case {
    std::string name, said, after;
  } cases[] = {
      {"wrong password", "Invalid Logon", "\x07Invalid Logon\r\n\r\nPassword: "},
      {"unknown user", "UNKNOWN USER", "\r\nUNKNOWN USER: Bob (ABC)\r\n\r\nNew user registration\r\nYour name: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<DoorStep> steps = {DoorStep::send(kBanner), DoorStep::pause(50ms)};
    for (DoorStep& step : bytewise(c.after)) steps.push_back(step);
    steps.push_back(DoorStep::waitForClose());
    doorBBS.setDoor(steps);
    v.send("2");
    base::Result<std::string> got = v.until(kPrompt);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->substr(0, kStarting.size() + kBanner.size()), kStarting + kBanner);
    EXPECT_EQ(got->find("Password:"), std::string::npos) << *got;
    EXPECT_EQ(got->find("registration"), std::string::npos) << *got;
    EXPECT_NE(got->find(kRefused + menuFor("[ABC]Bob")), std::string::npos) << *got;
    EXPECT_TRUE(logs.has("[ABC]Bob: door BBS refused RLogin: it said \"" + c.said + "\"")) << logs.all();
    EXPECT_TRUE(doorBBS.waitForClosed(doorBBS.connections().size()));
  }
  quit(v);
  EXPECT_TRUE(players()["[abc]bob"].Plays.empty());  // neither start counted
  EXPECT_EQ(sbbs->users().size(), 1u);              // the same account, set up again
}

TEST_F(SessionTest, DoorBBSFailures) {
  const std::string kRefused = "\r\nSorry, the games server refused the login. Please try later.\r\n";
  Visit v = visit("Bob");
  expectMenu(v);

  doorBBS.setAck(1);
  v.send("2");
  std::string starting = "2\r\n\r\n\033[0;37mStarting Legend of the Red Dragon...\033[0m\r\n";
  base::Result<std::string> got = v.until(kPrompt);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, starting + kRefused + menuFor("[ABC]Bob"));
  EXPECT_TRUE(logs.has("[ABC]Bob: door BBS refused RLogin: rlogin: server refused (0x01)")) << logs.all();

  srv.timing.doorAnswer = 100ms;
  doorBBS.setAck(std::nullopt);
  v.send("2");
  got = v.until(kPrompt);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, starting + kRefused + menuFor("[ABC]Bob"));
  EXPECT_TRUE(logs.has("[ABC]Bob: door BBS refused RLogin: i/o timeout")) << logs.all();

  store::Hub h = baseHub();
  h.Settings.BackendRLogin = test_support::refusingAddress();
  writeHub(h);
  v.send("2");
  got = v.until(kPrompt);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, starting + "\r\nSorry, the games server is down. Please try later.\r\n" + menuFor("[ABC]Bob"));
  EXPECT_TRUE(logs.hasPrefix("[ABC]Bob: door BBS unreachable: ")) << logs.all();
  quit(v);
  EXPECT_TRUE(players()["[abc]bob"].Plays.empty());
  EXPECT_TRUE(doorBBS.waitForClosed(2));
}

// Keys typed while the door named in the handshake never answers: nothing reads them, and the
// session still ends with the refusal.
TEST_F(SessionTest, KeysTypedWhileTheDoorNeverAnswers) {
  srv.timing.doorAnswer = 300ms;
  doorBBS.setAck(std::nullopt);
  Visit v = visit("Bob", "pw", "lord");
  ASSERT_TRUE(doorBBS.waitForLogins(1));
  for (int i = 0; i < 40; ++i) {
    v.send("k");
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(v.rest(), kAck + "\r\nSorry, the games server refused the login. Please try later.\r\n");
  v.join();
  EXPECT_EQ(live(), 0);
}

// play itself: a player no longer in players.json plays uncounted; an unreadable hub.json ends it.
TEST_F(SessionTest, PlayDirectly) {
  test_support::StreamPair pair = test_support::streamPair();
  plainChannel channel(std::shared_ptr<net::TcpConn>(std::move(pair.a)));
  base::BufReader reader(channel);
  store::Player gone;
  gone.ID = "[ABC]Gone";
  gone.Alias = "Gone (ABC)";
  gone.BackendPass = "p";
  doorBBS.setBannerDoor("bye\r\n");
  EXPECT_TRUE(srv.play(channel, reader, gone, store::Door{"lord", "L", "LORD", true}, ""));
  base::Result<std::string> got = test_support::readExactly(*pair.b, 5);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "bye\r\n");
  EXPECT_TRUE(players().empty());

  test_support::writeFile(store.path("hub.json"), "not json");
  EXPECT_FALSE(srv.play(channel, reader, gone, store::Door{"lord", "L", "LORD", true}, ""));
  channel.close();
  EXPECT_EQ(doorBBS.logins().size(), 1u);
}


// A burst of new players from one BBS waits behind itself: a player of another BBS who arrives
// while most of the burst still waits gets in within a round of turns, long before the burst is through.
TEST_F(SessionTest, ABurstFromOneBBSDoesNotKeepOtherBBSesOut) {
  store::Hub h = baseHub();
  store::BBS xyz = h.BBSes[0];
  xyz.Tag = "XYZ";
  xyz.SSHUser = "xyz";
  h.BBSes.push_back(xyz);
  h.Settings.MaxPerBBS = 0;
  writeHub(h);
  srv.timing.menuIdle = 120s;  // the first of the burst wait in the menu until the last is in
  constexpr size_t kBurst = 40;
  std::vector<Visit> burst;
  std::optional<Visit> other;
  // The turns are held here until the whole burst and the other player wait, however fast or slow
  // this machine (or a sanitizer) makes their way to the queue. (Declared after the visits: a
  // failed check gives the turns back before the visits end.)
  std::vector<admissionQueue::turn> held;
  for (size_t i = 0; i < server::kAdmissionsAtOnce; ++i) held.push_back(srv.admissions.take("ABC"));
  burst.reserve(kBurst);
  for (size_t i = 0; i < kBurst; ++i) burst.push_back(visit(fmt::format("Player{}", i), fmt::format("pw{}", i)));
  ASSERT_TRUE(test_support::waitUntil([&] { return srv.admissions.waiting() == kBurst; }, 20s));
  other.emplace(start(rlogin::Handshake{"pw", "Bob", "", ""}.Bytes(), "XYZ"));
  ASSERT_TRUE(test_support::waitUntil([&] { return srv.admissions.waiting() == kBurst + 1; }, 20s));
  held.clear();

  expectMenu(*other, "[XYZ]Bob");
  // It took the next turn after the first of the burst, and one more for its account: a few of the
  // burst got in meanwhile (those beside it in their turns), never the rest of the burst.
  EXPECT_LE(logs.countPrefix("New player [ABC]"), static_cast<int>(3 * server::kAdmissionsAtOnce)) << logs.all();
  quit(*other);
  for (Visit& v : burst) {
    ASSERT_TRUE(test_support::readUntil(*v.player, kPrompt, 120s).ok());
    quit(v);
  }
  EXPECT_EQ(logs.countPrefix("New player [ABC]"), static_cast<int>(kBurst));
}

// A full disk: a new player is refused without a "New player" line or a players.json.tmp left
// behind; a play that cannot be counted is played and logged.
TEST_F(SessionTest, FullDisk) {
  {
    test_support::fullDisk full(100);
    Visit v = visit("Bob", "pw");
    EXPECT_EQ(v.rest(), kAck + "\r\nThe Quorvel has a problem. Please tell your sysop.\r\n");
    v.join();
  }
  EXPECT_TRUE(logs.hasPrefix("players.json: write " + store.path("players.json.tmp") + ": ")) << logs.all();
  EXPECT_EQ(logs.countPrefix("New player"), 0) << logs.all();
  EXPECT_FALSE(dir.exists("players.json"));
  EXPECT_FALSE(dir.exists("players.json.tmp"));
  EXPECT_EQ(live(), 0);

  store::Player bob;
  bob.ID = "[ABC]Bob";
  bob.Tag = "ABC";
  bob.Name = "Bob";
  bob.Alias = "Bob (ABC)";
  bob.BackendPass = "abcdefghjkmnpqrs";
  writePlayers({{"[abc]bob", bob}});
  const std::string before = test_support::readFile(store.path("players.json"));
  test_support::StreamPair pair = test_support::streamPair();
  plainChannel channel(std::shared_ptr<net::TcpConn>(std::move(pair.a)));
  base::BufReader reader(channel);
  doorBBS.setBannerDoor("bye\r\n");
  {
    test_support::fullDisk full(before.size());
    EXPECT_TRUE(srv.play(channel, reader, bob, store::Door{"lord", "L", "LORD", true}, ""));
  }
  base::Result<std::string> got = test_support::readExactly(*pair.b, 5);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "bye\r\n");
  EXPECT_TRUE(logs.hasPrefix("[ABC]Bob: play of lord not counted: write ")) << logs.all();
  EXPECT_EQ(test_support::readFile(store.path("players.json")), before);
  channel.close();
}

// A full disk and a returning player: when the admission would write nothing but last_seen, the
// player plays and the lost write is logged; when the record must change otherwise (a remote
// password to remember), the player is refused. players.json stays as it was either way.
TEST_F(SessionTest, FullDiskAndAReturningPlayer) {
  store::Player bob;
  bob.ID = "[ABC]Bob";
  bob.Tag = "ABC";
  bob.Name = "Bob";
  bob.Alias = "Bob (ABC)";
  bob.BackendPass = "abcdefghjkmnpqrs";
  store::Player remembered = bob;
  remembered.RemotePWHash = *base::bcryptHash("right");
  struct Case {
    std::string what;
    store::Player stored;
    std::string password;
    bool plays;
  } cases[] = {
      {"remembered password given", remembered, "right", true},
      {"no password, none remembered", bob, "", true},
      {"a first password to remember", bob, "first", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    writePlayers({{"[abc]bob", c.stored}});
    const std::string before = test_support::readFile(store.path("players.json"));
    const size_t logsBefore = logs.lines().size();
    {
      // Too small for players.json as it stands: its new text cannot be written.
      test_support::fullDisk full(before.size() / 2);
      Visit v = visit("Bob", c.password);
      if (c.plays) {
        expectMenu(v);
        quit(v);
      } else {
        EXPECT_EQ(v.rest(), kAck + "\r\nThe Quorvel has a problem. Please tell your sysop.\r\n");
        v.join();
      }
    }
    std::vector<std::string> lines = logs.lines();
    lines.erase(lines.begin(), lines.begin() + static_cast<long>(logsBefore));
    const std::string lost = "[ABC]Bob: last_seen not stored: write " + store.path("players.json.tmp") + ": ";
    const std::string problem = "players.json: write " + store.path("players.json.tmp") + ": ";
    const std::string& want = c.plays ? lost : problem;
    const std::string& unwanted = c.plays ? problem : lost;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(want); }), 1)
        << logs.all();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(unwanted); }),
              0)
        << logs.all();
    EXPECT_EQ(test_support::readFile(store.path("players.json")), before);
    EXPECT_FALSE(dir.exists("players.json.tmp"));
    EXPECT_EQ(live(), 0);
  }
}

}  // namespace
}  // namespace hub::session
