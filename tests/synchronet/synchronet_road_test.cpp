// The hub's road to the real Synchronet 3.22a: serve in this process, our SSH client as the member
// BBS's connector, the hub's real account script run by the real jsexec over Synchronet's user
// base, and the door BBS's real RLogin server with its terminal detection, its doors and its
// answers. What only the real one shows: the User object's fields, its name filter and sysop alias,
// the 5 s that it waits for a terminal that does not answer the cursor-position query, its full
// nodes and its answer to a password that is not the account's.
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/base/letter_case.h"
#include "src/base/quote.h"
#include "src/hub/front/serve.h"
#include "src/net/tcp.h"
#include "src/rlogin/handshake.h"
#include "src/ssh/client.h"
#include "tests/hub/session/screens.h"
#include "tests/support/log_capture.h"
#include "tests/support/real_synchronet.h"
#include "tests/support/streams.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_hub.h"
#include "tests/support/watchdog.h"

namespace hub::session {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using screens::kPrompt;

constexpr std::string_view kClear = "\033[2J";  // the menu's first bytes

/// A player's terminal on its channel: everything the hub sends, with when it came. One that
/// answers the door BBS's cursor-position queries (ESC[6n) as an ANSI terminal does, or one that
/// stays silent as plain RLogin clients and many BBS terminals do.
class Terminal {
 public:
  Terminal(std::shared_ptr<base::Stream> channel, bool answers) : ch_(std::move(channel)), answers_(answers) {
    reader_ = std::thread([this] { readAll(); });
  }
  ~Terminal() {
    ch_->close();
    reader_.join();
  }

  void type(const std::string& keys) { EXPECT_FALSE(ch_->write(keys)); }

  /// Where a text was seen: the offset just past it in everything received, and when its last
  /// byte came.
  struct Seen {
    size_t end = 0;
    Clock::time_point at;
  };
  /// Waits until needle stands in what came from offset from on.
  base::Result<Seen> waitFor(std::string_view needle, size_t from = 0, std::chrono::milliseconds limit = 30s) {
    std::unique_lock lk(mu_);
    size_t at = std::string::npos;
    bool seen = changed_.wait_for(lk, limit, [&] {
      at = text_.find(needle, from);
      return at != std::string::npos || ended_;
    });
    if (at == std::string::npos) {
      return base::Error(std::string(seen ? "channel ended" : "timeout") + " waiting for " +
                         std::string(needle) + "; got " + text_.substr(std::min(from, text_.size())));
    }
    size_t end = at + needle.size();
    for (const auto& [offset, when] : arrivals_) {
      if (offset >= end) return Seen{end, when};
    }
    return Seen{end, arrivals_.back().second};
  }
  /// Waits for the channel's end; when it came.
  std::optional<Clock::time_point> waitEnd(std::chrono::milliseconds limit = 30s) {
    std::unique_lock lk(mu_);
    if (!changed_.wait_for(lk, limit, [&] { return ended_; })) return std::nullopt;
    return endedAt_;
  }
  std::string text() const {
    std::lock_guard lk(mu_);
    return text_;
  }

 private:
  void readAll() {
    char buf[4096];
    size_t answered = 0;  // queries answered so far
    for (;;) {
      base::Result<size_t> n = ch_->read(buf, sizeof buf);
      std::unique_lock lk(mu_);
      if (!n.ok() || *n == 0) {
        ended_ = true;
        endedAt_ = Clock::now();
        changed_.notify_all();
        return;
      }
      text_.append(buf, *n);
      arrivals_.emplace_back(text_.size(), Clock::now());
      size_t queries = 0;
      for (size_t at = text_.find("\x1b[6n"); at != std::string::npos; at = text_.find("\x1b[6n", at + 1)) ++queries;
      changed_.notify_all();
      lk.unlock();
      for (; answers_ && answered < queries; ++answered) (void)ch_->write("\x1b[24;80R");
    }
  }

  std::shared_ptr<base::Stream> ch_;
  bool answers_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::string text_;
  std::vector<std::pair<size_t, Clock::time_point>> arrivals_;  // offset past each read, its time
  bool ended_ = false;
  Clock::time_point endedAt_;
  std::thread reader_;
};

// The doors of the test hub, as the menu lists them (by name).
constexpr char kEightSec = '1', kNoSuch = '2', kQuickEnd = '3', kTestDoor = '4';

struct SynchronetRoad : ::testing::Test {
  static inline std::unique_ptr<test_support::RealSynchronet> sbbs;

  static void SetUpTestSuite() {
    std::optional<std::string> bundle = test_support::RealSynchronet::bundle();
    if (!bundle) return;
    auto started = test_support::RealSynchronet::start(*bundle);
    if (!started.ok()) {
      ADD_FAILURE() << "the real Synchronet: " << started.error().message();
      return;
    }
    sbbs = std::move(*started);
  }
  static void TearDownTestSuite() { sbbs.reset(); }

  test_support::TempDir dir;
  store::Store store{dir.path()};
  test_support::LogCapture logs;
  std::thread serving;
  std::shared_ptr<net::TcpListener> listener;
  std::shared_ptr<ssh::ClientConnection> client;

  void SetUp() override {
    if (!test_support::RealSynchronet::bundle()) GTEST_SKIP() << test_support::RealSynchronet::kSkipped;
    ASSERT_TRUE(sbbs) << "the real Synchronet did not start";
    store::Hub h = test_support::testHub({.doorBBS = sbbs->address(),
                                          .jsexec = sbbs->jsexec(),
                                          .doors = {store::Door{"testdoor", "Test Door", "TESTDOOR", true},
                                                    store::Door{"quickend", "Quick End", "QUICKEND", true},
                                                    store::Door{"nosuch", "No Such Door", "NOSUCH", true},
                                                    store::Door{"eightsec", "Eight Seconds", "EIGHTSEC", true}}});
    h.Settings.SBBSCtrl = sbbs->ctrl();
    ASSERT_FALSE(store::Store::writeJSON(store.path("hub.json"), h));
    startHub();
  }

  void startHub() {
    Timing t;  // the real pauses of the last screen, the short play and the terminal detection
    t.watch = 100ms;
    std::promise<std::string> ready;
    serving = std::thread([this, t, &ready] {
      base::Error err = front::runHub(store, t, [&](std::shared_ptr<net::TcpListener> l) {
        listener = l;
        ready.set_value(l->address());
      });
      if (err) {
        ADD_FAILURE() << "serve: " << err.message();
        ready.set_value("");
      }
    });
    std::string address = ready.get_future().get();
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

  void TearDown() override {
    test_support::Watchdog dog(30s, [] {
      ADD_FAILURE() << "the hub did not stop";
      std::abort();
    });
    if (client) client->close();
    if (listener) listener->close();
    if (serving.joinable()) serving.join();
  }

  /// A player of BBS ABC arriving, on a terminal that answers the cursor-position query or not.
  std::unique_ptr<Terminal> arrive(const std::string& name, bool answers, const std::string& door = "") {
    auto ch = client->openDirectTcpip("127.0.0.1", 513, "127.0.0.1", 40513);
    EXPECT_TRUE(ch.ok()) << ch.error().message();
    if (!ch.ok()) return nullptr;
    EXPECT_FALSE((*ch)->write(rlogin::Handshake{"pw", "[ABC]" + name, door, ""}.Bytes()));
    return std::make_unique<Terminal>(*ch, answers);
  }

  /// Synchronet's account of alias: "number firston_date PASSWORD", or "0" when there is none.
  std::string account(const std::string& alias) {
    auto out = sbbs->js("var n = system.matchuser(\"" + alias + "\", false);\n"
                        "if (!n) writeln(0); else { var u = new User(n);\n"
                        "writeln(u.number + \" \" + u.stats.firston_date + \" \" + u.security.password); }\n");
    EXPECT_TRUE(out.ok()) << out.error().message();
    if (!out.ok()) return "";
    return std::string(base::trimSpace(*out));
  }

  std::string ledger() { return test_support::readFile(sbbs->userFolder() + "/quorvel.tab"); }

  store::Player player(const std::string& key) {
    store::Players ps = *store.LoadPlayers();
    return ps[key];
  }

  /// Chooses door key in the menu that t shows from offset from; the offset just past the
  /// "Starting …" line.
  size_t choose(Terminal& t, char key, size_t from) {
    auto menu = t.waitFor(kPrompt, from);
    EXPECT_TRUE(menu.ok()) << menu.error().message();
    if (!menu.ok()) return from;
    t.type(std::string(1, key));
    auto starting = t.waitFor("...\033[0m\r\n", menu->end);
    EXPECT_TRUE(starting.ok()) << starting.error().message();
    return starting.ok() ? starting->end : from;
  }

  /// The door's last words (lastWords) stay on screen at least 2 s before the menu is drawn over
  /// them; the offset just past them.
  size_t expectLastWordsStay(Terminal& t, std::string_view lastWords, size_t from) {
    auto said = t.waitFor(lastWords, from);
    EXPECT_TRUE(said.ok()) << said.error().message();
    if (!said.ok()) return from;
    auto menu = t.waitFor(kClear, said->end);
    EXPECT_TRUE(menu.ok()) << menu.error().message();
    if (!menu.ok()) return from;
    EXPECT_GE(menu->at - said->at, 2s) << "the menu came too soon after " << lastWords;
    EXPECT_TRUE(t.waitFor(kPrompt, menu->end).ok());
    return said->end;
  }
};

// A new player's account is made by the hub's script through the real jsexec, with the ledger's
// line holding the account's real creation time; the next visit takes the same account. An
// account that the hub did not make is never touched (the player gets the next alias), and a name
// that Synchronet refuses gets one of the hub's own making.
TEST_F(SynchronetRoad, AccountsOnTheRealUserBase) {
  ASSERT_EQ(account("Eve (ABC)"), "0");
  auto local = sbbs->js("var u = system.new_user(\"Eve (ABC)\"); u.security.password = \"her-own\"; writeln(u.number);");
  ASSERT_TRUE(local.ok());
  const std::string eveBefore = account("Eve (ABC)");

  for (int visit = 1; visit <= 2; ++visit) {
    SCOPED_TRACE(visit);
    auto t = arrive("Bob", true);
    ASSERT_TRUE(t->waitFor(kPrompt).ok());
    t->type("q");
    ASSERT_TRUE(t->waitEnd());
  }
  const store::Player bob = player("[abc]bob");
  EXPECT_EQ(bob.Alias, "Bob (ABC)");
  std::string bobAccount = account("Bob (ABC)");
  ASSERT_NE(bobAccount, "0");
  std::string number = bobAccount.substr(0, bobAccount.find(' '));
  std::string firston = bobAccount.substr(number.size() + 1, bobAccount.find(' ', number.size() + 1) - number.size() - 1);
  EXPECT_NE(firston, "undefined");
  EXPECT_EQ(ledger(), number + "\tBOB (ABC)\t" + firston + "\n");  // one account, made once

  for (const char* name : {"Eve", "Sysop"}) {
    auto t = arrive(name, true);
    ASSERT_TRUE(t->waitFor(kPrompt).ok()) << name;
    t->type("q");
    ASSERT_TRUE(t->waitEnd());
  }
  EXPECT_EQ(player("[abc]eve").Alias, "Eve2 (ABC)");
  EXPECT_EQ(account("Eve (ABC)"), eveBefore);  // her own account as it was
  EXPECT_NE(account("Eve2 (ABC)"), "0");
  EXPECT_EQ(player("[abc]sysop").Alias, "Player (ABC)");
  EXPECT_NE(account("Player (ABC)"), "0");
  EXPECT_TRUE(logs.has("[ABC]Sysop: the door BBS refused the alias \"Sysop (ABC)\"; the player's alias is now "
                       "\"Player (ABC)\"")) << logs.all();
}

// A ledger line that an earlier version wrote without the creation time is mended on the player's
// next visit.
TEST_F(SynchronetRoad, AnOldLedgerLineIsMended) {
  auto t = arrive("Bob", true);
  ASSERT_TRUE(t->waitFor(kPrompt).ok());
  t->type("q");
  ASSERT_TRUE(t->waitEnd());
  const std::string line = ledger();
  const std::string bob = "\tBOB (ABC)\t";
  size_t date = line.find(bob);
  ASSERT_NE(date, std::string::npos) << line;
  date += bob.size();
  std::string old = line.substr(0, date) + "undefined" + line.substr(line.find('\n', date));
  test_support::writeFile(sbbs->userFolder() + "/quorvel.tab", old);

  t = arrive("Bob", true);
  ASSERT_TRUE(t->waitFor(kPrompt).ok());
  t->type("q");
  ASSERT_TRUE(t->waitEnd());
  EXPECT_EQ(ledger(), line);
}

// Doors that end without the player having ended them leave their last words on screen before
// the menu, whether the terminal answers Synchronet's terminal detection (0.6 s) or stays silent
// (5 s, which a door that ends at once spends before it starts): a door that ends at once, a door
// code that Synchronet does not know, and a door that ends on its own after 8 s.
class LastWords : public SynchronetRoad, public ::testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Terminals, LastWords, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Answering" : "Silent"; });

TEST_P(LastWords, StayBeforeTheMenu) {
  auto t = arrive("Bob", GetParam());
  size_t at = 0;
  at = choose(*t, kQuickEnd, at);
  at = expectLastWordsStay(*t, "QUICKEND says goodbye\r\n", at);
  at = choose(*t, kNoSuch, at);
  at = expectLastWordsStay(*t, "Error: Invalid external program specified\r\n", at);
  at = choose(*t, kEightSec, at);
  ASSERT_TRUE(t->waitFor("EIGHTSEC started\r\n", at).ok());
  at = expectLastWordsStay(*t, "TIME UP\r\n", at);
  t->type("q");
  EXPECT_TRUE(t->waitEnd());
  EXPECT_EQ(player("[abc]bob").Plays,
            (std::map<std::string, int64_t>{{"eightsec", 1}, {"nosuch", 1}, {"quickend", 1}}));
}

// With every terminal node taken, Synchronet's "all terminal nodes are in use" is the player's last
// screen: it stays 2 s before the channel closes (back to the BBS), no play is counted, and the log
// says why. The door the member BBS named leaves its last words before the channel closes.
TEST_P(LastWords, FullNodesAndTheNamedDoor) {
  // Other callers of the door BBS hold every node (the bundle's four) in TESTDOOR.
  ASSERT_TRUE(sbbs->js("var u = system.new_user(\"Holder\"); u.security.password = \"HOLDPASS\";").ok());
  std::vector<std::unique_ptr<net::TcpConn>> holders;
  for (int i = 0; i < 4; ++i) {
    auto c = net::dial(sbbs->address(), 5s);
    ASSERT_TRUE(c.ok());
    ASSERT_FALSE((*c)->write(rlogin::Handshake{"HOLDPASS", "Holder", "xtrn=TESTDOOR", "38400"}.Bytes()));
    base::BufReader r(**c);
    ASSERT_TRUE(test_support::readUntil(r, "TESTDOOR ready", 30s).ok());
    holders.push_back(std::move(*c));
  }
  auto t = arrive("Bob", GetParam());
  size_t at = choose(*t, kTestDoor, 0);
  auto full = t->waitFor("Sorry, all terminal nodes are in use or otherwise unavailable.\r\nPlease try again later.\r\n", at);
  ASSERT_TRUE(full.ok()) << full.error().message();
  std::optional<Clock::time_point> closed = t->waitEnd();
  ASSERT_TRUE(closed);
  EXPECT_GE(*closed - full->at, 2s);
  EXPECT_EQ(t->text().size(), full->end);  // nothing after the door BBS's line
  EXPECT_TRUE(logs.has("[ABC]Bob: door BBS has no free node")) << logs.all();
  EXPECT_FALSE(logs.hasPrefix("[ABC]Bob left testdoor")) << logs.all();
  EXPECT_TRUE(player("[abc]bob").Plays.empty());
  holders.clear();

  std::this_thread::sleep_for(3s);  // a node stays busy for a moment after its caller has gone
  auto named = arrive("Bob", GetParam(), "quickend");
  auto said = named->waitFor("QUICKEND says goodbye\r\n");
  ASSERT_TRUE(said.ok()) << said.error().message();
  std::optional<Clock::time_point> end = named->waitEnd();
  ASSERT_TRUE(end);
  EXPECT_GE(*end - said->at, 2s);
}

// An account past its logons for the day: Synchronet takes the hub's login and answers with its
// NoMoreLogons line, which is the player's last screen for 2 s; no play is counted, the log says
// why. The account's level is set, while the player waits in the menu, to level 1 (one logon a
// day, no exemption), so that one play uses the day's logons up as 50 would at level 50.
TEST_F(SynchronetRoad, NoMoreLogonsToday) {
  auto t = arrive("Lou", true);
  ASSERT_TRUE(t->waitFor(kPrompt).ok());
  auto changed = sbbs->js("var u = new User(system.matchuser(\"Lou (ABC)\", false));\n"
                          "u.security.exemptions = 0; u.security.level = 1; writeln(u.security.level);\n");
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  ASSERT_EQ(base::trimSpace(*changed), "1");
  size_t at = choose(*t, kQuickEnd, 0);
  ASSERT_TRUE(t->waitFor("QUICKEND says goodbye\r\n", at).ok());
  at = choose(*t, kTestDoor, at);
  auto refused = t->waitFor("Sorry, you have no more logons allowed today.\r\n", at);
  ASSERT_TRUE(refused.ok()) << refused.error().message();
  std::optional<Clock::time_point> closed = t->waitEnd();
  ASSERT_TRUE(closed);
  EXPECT_GE(*closed - refused->at, 2s);
  EXPECT_TRUE(logs.has("[ABC]Lou: door BBS has no more logons today for \"Lou (ABC)\"")) << logs.all();
  EXPECT_EQ(player("[abc]lou").Plays, (std::map<std::string, int64_t>{{"quickend", 1}}));
}

// The hub's accounts carry the exemption from the logons per day (with unlimited time and
// permanence): at level 1, one logon a day, the same account starts door after door. Its
// exemptions read back as the account script gives them.
TEST_F(SynchronetRoad, TheHubsAccountsOutlastTheDaysLogons) {
  auto t = arrive("Lia", true);
  ASSERT_TRUE(t->waitFor(kPrompt).ok());
  auto changed = sbbs->js("var u = new User(system.matchuser(\"Lia (ABC)\", false));\n"
                          "u.security.level = 1; writeln(u.security.exemptions);\n");
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  EXPECT_EQ(base::trimSpace(*changed), "559104");  // L, T and P
  size_t at = 0;
  for (int play = 0; play < 3; ++play) {
    at = choose(*t, kQuickEnd, at);
    auto said = t->waitFor("QUICKEND says goodbye\r\n", at);
    ASSERT_TRUE(said.ok()) << "play " << play + 1 << ": " << said.error().message();
    at = said->end;
  }
  EXPECT_EQ(t->text().find("no more logons"), std::string::npos);
  ASSERT_TRUE(t->waitFor(kPrompt, at).ok());
  t->type("q");
  EXPECT_TRUE(t->waitEnd());
  EXPECT_EQ(player("[abc]lia").Plays, (std::map<std::string, int64_t>{{"quickend", 3}}));
}

// A key during the last screen's wait ends it and reaches the menu; a game that the player ends
// with a key, after longer than the short-play limit and the terminal detection, reaches the menu
// at once.
TEST_F(SynchronetRoad, KeysAndTheMenu) {
  auto t = arrive("Bob", true);
  size_t at = choose(*t, kQuickEnd, 0);
  auto said = t->waitFor("QUICKEND says goodbye\r\n", at);
  ASSERT_TRUE(said.ok());
  std::this_thread::sleep_for(500ms);
  t->type("q");
  auto quit = t->waitFor("Q\r\n", said->end);
  ASSERT_TRUE(quit.ok()) << quit.error().message();
  EXPECT_LT(quit->at - said->at, 2s);
  EXPECT_NE(t->text().find(kPrompt, said->end), std::string::npos);
  ASSERT_TRUE(t->waitEnd());

  t = arrive("Bob", true);
  at = choose(*t, kTestDoor, 0);
  auto ready = t->waitFor("TESTDOOR ready\r\n", at);
  ASSERT_TRUE(ready.ok()) << ready.error().message();
  for (char key : std::string("hello")) {
    t->type(std::string(1, key));
    ASSERT_TRUE(t->waitFor(std::string("key: ") + key + "\r\n", ready->end).ok());
    std::this_thread::sleep_for(2s);
  }
  t->type("q");
  auto bye = t->waitFor("TESTDOOR bye\r\n", ready->end);
  ASSERT_TRUE(bye.ok()) << bye.error().message();
  auto menu = t->waitFor(kClear, bye->end);
  ASSERT_TRUE(menu.ok()) << menu.error().message();
  // The bound only tells it from the last screen's 3 s, on a machine that may be busy with other
  // tests; the figure itself is printed.
  std::printf("the menu came %.1f ms after the door's last line\n",
              std::chrono::duration<double, std::milli>(menu->at - bye->at).count());
  EXPECT_LT(menu->at - bye->at, 1s);
  t->type("q");
  EXPECT_TRUE(t->waitEnd());
}

// The account's password changed on the door BBS behind the hub's back while the player is in the
// menu: Synchronet answers "Invalid Logon" and asks for a password, which the player never sees;
// the hub says so in one line, and the account is set up again, so that the next try plays.
TEST_F(SynchronetRoad, APasswordChangedBehindTheHubsBack) {
  auto t = arrive("Bob", false);
  auto menu = t->waitFor(kPrompt);
  ASSERT_TRUE(menu.ok());
  ASSERT_TRUE(sbbs->js("var u = new User(system.matchuser(\"Bob (ABC)\", false)); u.security.password = \"CHANGED\";").ok());
  size_t at = choose(*t, kQuickEnd, 0);
  auto refused = t->waitFor("Sorry, the games server refused the login. Please try later.\r\n", at);
  ASSERT_TRUE(refused.ok()) << refused.error().message();
  EXPECT_EQ(t->text().find("Password:"), std::string::npos) << t->text();
  EXPECT_TRUE(logs.has("[ABC]Bob: door BBS refused RLogin: it said \"Invalid Logon\"")) << logs.all();
  at = choose(*t, kQuickEnd, refused->end);
  expectLastWordsStay(*t, "QUICKEND says goodbye\r\n", at);
  t->type("q");
  EXPECT_TRUE(t->waitEnd());
  EXPECT_EQ(t->text().find("Password:"), std::string::npos);
  EXPECT_EQ(player("[abc]bob").Plays, (std::map<std::string, int64_t>{{"quickend", 1}}));  // the refused start not
}

// A hub of 120 doors in 8 sections on the real door BBS: the player opens a section, goes back to
// the sections, opens the largest section, turns to its third page with ">" and an arrow key, and
// starts a door there by its key over the real RLogin; after the door the menu is back on that
// section's third page.
TEST_F(SynchronetRoad, ADoorOnTheThirdPageOfASection) {
  std::vector<store::Door> doors;
  // "Arcade" holds 85 doors (three pages); seven sections of 5 more. Every door runs QUICKEND.
  for (int i = 1; i <= 85; ++i) {
    doors.push_back(store::Door{fmt::format("a{:03}", i), fmt::format("Arcade Game {:03}", i), "QUICKEND", true, "Arcade"});
  }
  const char* others[] = {"Board", "Cards", "Dice", "Epics", "Fantasy", "Golf", "Horror"};
  for (int s = 0; s < 7; ++s) {
    for (int i = 1; i <= 5; ++i) {
      doors.push_back(store::Door{fmt::format("{}{}", base::ascii::toLower(others[s]), i),
                                    fmt::format("{} Game {}", others[s], i), "QUICKEND", true, others[s]});
    }
  }
  ASSERT_EQ(doors.size(), 120u);
  base::Error written = store.UpdateHub([&](store::Hub& h) {
    h.Doors = doors;
    return base::Error();
  });
  ASSERT_FALSE(written) << written.message();

  auto t = arrive("Bob", true);
  auto sections = t->waitFor(kPrompt);
  ASSERT_TRUE(sections.ok()) << sections.error().message();
  for (const char* text : {"Sections", "1\033[0;37m) Arcade", "85 games", "8\033[0;37m) Horror", "5 games"}) {
    EXPECT_NE(t->text().find(text), std::string::npos) << text << " in " << t->text();
  }
  auto step = [&](const std::string& keys, std::string_view shows, size_t from) -> size_t {
    t->type(keys);
    auto seen = t->waitFor(shows, from);
    EXPECT_TRUE(seen.ok()) << keys << ": " << seen.error().message();
    if (!seen.ok()) return from;
    auto prompt = t->waitFor(kPrompt, seen->end);
    EXPECT_TRUE(prompt.ok()) << keys << ": " << prompt.error().message();
    return prompt.ok() ? prompt->end : from;
  };
  size_t at = step("4", "Dice", sections->end);
  at = step("0", "Sections", at);
  at = step("1", "page 1 of 3", at);
  at = step(">", "page 2 of 3", at);
  const size_t third = at;
  at = step("\033[C", "page 3 of 3", at);
  ASSERT_NE(t->text().find("5\033[0;37m) Arcade Game 073", third), std::string::npos);
  t->type("5");
  auto starting = t->waitFor("5\r\n\r\n\033[0;37mStarting Arcade Game 073...\033[0m\r\n", at);
  ASSERT_TRUE(starting.ok()) << starting.error().message();
  auto said = t->waitFor("QUICKEND says goodbye\r\n", starting->end);
  ASSERT_TRUE(said.ok()) << said.error().message();
  auto back = t->waitFor(kClear, said->end);
  ASSERT_TRUE(back.ok()) << back.error().message();
  auto prompt = t->waitFor(kPrompt, back->end);
  ASSERT_TRUE(prompt.ok()) << prompt.error().message();
  const std::string menu = t->text().substr(back->end, prompt->end - back->end);
  EXPECT_NE(menu.find("Arcade"), std::string::npos) << menu;
  EXPECT_NE(menu.find("page 3 of 3"), std::string::npos) << menu;
  EXPECT_NE(menu.find("5\033[0;37m) Arcade Game 073"), std::string::npos) << menu;
  t->type("q");
  EXPECT_TRUE(t->waitEnd());
  EXPECT_EQ(player("[abc]bob").Plays, (std::map<std::string, int64_t>{{"a073", 1}}));
}

}  // namespace
}  // namespace hub::session
