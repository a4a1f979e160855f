// The whole network with real programs on both sides: a player on Telnet at a real Synchronet as
// the member BBS, which launches the hub from its external programs with its own rlogin.js
// (?rlogin to quorvel-connector), the quorvel hub program, and a second real Synchronet as the door
// BBS. What only a real member BBS shows: rlogin.js clears the screen and the member BBS redraws
// its menu the moment the hub's channel closes, so the hub's last line must be held by the hub.
#include <cctype>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "src/base/stream.h"
#include "src/net/tcp.h"
#include "src/rlogin/handshake.h"
#include "tests/hub/session/screens.h"
#include "tests/support/process.h"
#include "tests/support/real_synchronet.h"
#include "tests/support/streams.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::BackgroundProcess;
using test_support::RealSynchronet;

constexpr std::string_view kMainPrompt = "\xfe Main \xfe";  // the member BBS's main menu prompt
const std::string kRestarting = "The Quorvel is restarting. Please come back in a minute.";

/// A player's Telnet terminal: it refuses every Telnet option but binary, echo and suppress-go-ahead,
/// answers each cursor-position query (ESC[6n) as an 80x24 ANSI terminal, and keeps everything it
/// receives (Telnet commands taken out) with when each piece came.
class TelnetTerminal {
 public:
  explicit TelnetTerminal(std::unique_ptr<net::TcpConn> conn) : conn_(std::move(conn)) {
    reader_ = std::thread([this] { readAll(); });
  }
  ~TelnetTerminal() {
    conn_->close();
    reader_.join();
  }

  void type(const std::string& keys) { EXPECT_FALSE(conn_->write(keys)); }

  struct Seen {
    size_t at = 0;   ///< where the text begins in everything received
    size_t end = 0;  ///< just past it
    Clock::time_point when;  ///< when its last byte came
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
      return base::Error(std::string(seen ? "connection ended" : "timeout") + " waiting for " + std::string(needle) +
                         "; got " + text_.substr(std::min(from, text_.size())));
    }
    return Seen{at, at + needle.size(), arrivalOf(at + needle.size() - 1)};
  }
  /// When the byte at offset came; the first arrival after offset (none: the time limit passed).
  std::optional<Clock::time_point> nextArrival(size_t offset, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    if (!changed_.wait_for(lk, limit, [&] { return text_.size() > offset; })) return std::nullopt;
    return arrivalOf(offset);
  }
  std::string text() const {
    std::lock_guard lk(mu_);
    return text_;
  }

 private:
  Clock::time_point arrivalOf(size_t offset) const {
    for (const auto& [past, when] : arrivals_) {
      if (past > offset) return when;
    }
    return arrivals_.back().second;
  }

  void readAll() {
    char buf[4096];
    size_t answered = 0;
    enum { data, iac, option, sub, subIac } state = data;
    unsigned char verb = 0;
    for (;;) {
      base::Result<size_t> n = conn_->read(buf, sizeof buf);
      if (!n.ok() || *n == 0) {
        std::lock_guard lk(mu_);
        ended_ = true;
        changed_.notify_all();
        return;
      }
      std::string in, replies;
      for (size_t i = 0; i < *n; ++i) {
        auto c = static_cast<unsigned char>(buf[i]);
        switch (state) {
          case data:
            if (c == 255) state = iac; else in += static_cast<char>(c);
            break;
          case iac:
            if (c == 255) { in += static_cast<char>(c); state = data; }
            else if (c >= 251 && c <= 254) { verb = c; state = option; }
            else if (c == 250) state = sub;
            else state = data;
            break;
          case option: {
            state = data;
            bool wanted = c == 0 || c == 1 || c == 3;  // binary, echo, suppress go-ahead
            unsigned char reply = 0;
            if (verb == 253) reply = wanted && c != 1 ? 251 : 252;  // DO: WILL / WONT
            else if (verb == 251) reply = wanted ? 253 : 254;       // WILL: DO / DONT
            if (reply != 0 && agreed_.insert(verb * 256 + c).second) {
              replies += {'\xff', static_cast<char>(reply), static_cast<char>(c)};
            }
            break;
          }
          case sub:
            if (c == 255) state = subIac;
            break;
          case subIac:
            state = c == 240 ? data : sub;
            break;
        }
      }
      size_t queries = 0;
      {
        std::lock_guard lk(mu_);
        if (!in.empty()) {
          text_ += in;
          arrivals_.emplace_back(text_.size(), Clock::now());
        }
        for (size_t at = text_.find("\x1b[6n"); at != std::string::npos; at = text_.find("\x1b[6n", at + 1)) ++queries;
        changed_.notify_all();
      }
      for (; answered < queries; ++answered) replies += "\x1b[24;80R";
      if (!replies.empty()) (void)conn_->write(replies);
    }
  }

  std::unique_ptr<net::TcpConn> conn_;
  std::set<int> agreed_;  // the options answered once already (no answer to an answer)
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::string text_;
  std::vector<std::pair<size_t, Clock::time_point>> arrivals_;  // offset past each piece, its time
  bool ended_ = false;
  std::thread reader_;
};

// The key that a numbered list (Synchronet's "  2: Games" or "  5 \xb3 The Quorvel") gives name,
// in text from offset from.
std::string keyOf(const std::string& text, const std::string& name, size_t from) {
  size_t at = text.find(name, from);
  if (at == std::string::npos) return "";
  size_t line = text.rfind('\n', at);
  std::string head = text.substr(line + 1, at - line - 1);
  std::string digits;
  for (char c : head) {
    if (c >= '0' && c <= '9') digits += c;
    else if (!digits.empty()) break;
  }
  return digits;
}

// text without its ANSI control sequences (ESC [ parameters letter).
std::string plain(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
      i += 2;
      while (i < text.size() && !std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string allLines(const BackgroundProcess& p) {
  std::string out;
  for (const std::string& l : p.lines()) out += l + "\n";
  return out;
}

struct MemberBBS : ::testing::Test {
  static inline std::unique_ptr<RealSynchronet> doorBBS, memberBBS;
  static inline std::string connectorPort;

  static void SetUpTestSuite() {
    std::optional<std::string> bundle = RealSynchronet::bundle();
    if (!bundle) return;
    connectorPort = test_support::freePort();
    auto door = RealSynchronet::start(*bundle, 2);
    if (!door.ok()) {
      ADD_FAILURE() << "the door BBS: " << door.error().message();
      return;
    }
    doorBBS = std::move(*door);
    // The member guide's menu launch: a terminal type, which never starts a door.
    const std::string hub = "\n[prog:GAMES:HUB]\n\tname=The Quorvel\n\tars=\n\texecution_ars=\n\ttype=0\n"
                            "\tsettings=1\n\tevent=0\n\tcost=0\n\tcmd=?rlogin 127.0.0.1:" + connectorPort +
                            " -h -q -t ansi\n\tclean_cmd=\n\tstartup_dir=\n\ttextra=0\n\tmax_time=0\n"
                            "\tmax_inactivity=0\n";
    auto member = RealSynchronet::start(*bundle, 2, hub);
    if (!member.ok()) {
      ADD_FAILURE() << "the member BBS: " << member.error().message();
      return;
    }
    memberBBS = std::move(*member);
    // A caller with a full profile, so that the logon asks nothing but the password.
    auto made = memberBBS->js(
        "var u = system.new_user(\"Walter\"); u.security.password = \"WALKPASS\"; u.name = \"Walter White\";\n"
        "u.handle = \"Walt\"; u.location = \"Albuquerque, NM\"; u.phone = \"505-555-0100\";\n"
        "u.birthdate = \"01/01/70\"; u.gender = \"M\"; u.address = \"308 Negra Arroyo Lane\";\n"
        "u.zipcode = \"87104\"; u.netmail = \"walt@example.com\"; writeln(u.number);\n");
    if (!made.ok()) ADD_FAILURE() << "the member BBS's user: " << made.error().message();
  }
  static void TearDownTestSuite() {
    memberBBS.reset();
    doorBBS.reset();
  }

  test_support::TempDir hubDir, connectorDir;
  std::unique_ptr<BackgroundProcess> hub, connector;

  void SetUp() override {
    if (!RealSynchronet::bundle()) GTEST_SKIP() << RealSynchronet::kSkipped;
    ASSERT_TRUE(doorBBS && memberBBS) << "the real Synchronets did not start";
    const std::string hubPort = test_support::freePort();
    auto q = [&](const std::vector<std::string>& args) { return test_support::hubCommand(QUORVEL_BIN, hubDir.path(), args); };
    q({"init"});
    q({"set", "listen", "127.0.0.1:" + hubPort});
    q({"set", "public_host", "127.0.0.1"});
    q({"set", "public_port", hubPort});
    q({"set", "backend_rlogin", doorBBS->address()});
    q({"set", "jsexec", doorBBS->jsexec()});
    q({"set", "sbbs_ctrl", doorBBS->ctrl()});
    q({"door", "add", "testdoor", "TESTDOOR", "Test Door"});
    const std::string ini = q({"bbs", "add", "ABC", "Alpha BBS"});
    const std::string iniPath = connectorDir.write("quorvel-connector.ini", ini + "local_port = " + connectorPort + "\n");
    startHub();
    auto c = BackgroundProcess::start({CONNECTOR_BIN, iniPath});
    ASSERT_TRUE(c.ok()) << c.error().message();
    connector = std::move(*c);
    ASSERT_TRUE(connector->waitForLine("listening on").ok()) << allLines(*connector);
  }

  void startHub() {
    auto h = BackgroundProcess::start({QUORVEL_BIN, "-d", hubDir.path(), "serve"});
    ASSERT_TRUE(h.ok()) << h.error().message();
    hub = std::move(*h);
    ASSERT_TRUE(hub->waitForLine("listening on").ok()) << allLines(*hub);
  }

  /// The hub holds its last line 2 s before it closes the channel. The line and the close take the
  /// same road through the connector and the member BBS, so what the player sees is that hold give or
  /// take the road's jitter (2002-2022 ms measured): a few tens of milliseconds are left to a machine
  /// that is busy with other tests.
  static constexpr std::chrono::milliseconds kHeld{1950};

  /// The time from the line (whose last byte came at when) to the next bytes the player gets
  /// after offset past, which only the member BBS's redraw can be; printed as "what stayed …".
  static std::chrono::milliseconds hold(TelnetTerminal& t, Clock::time_point when, size_t past, const char* what) {
    std::optional<Clock::time_point> next = t.nextArrival(past, 15s);
    EXPECT_TRUE(next) << "nothing after " << what;
    if (!next) return {};
    auto held = std::chrono::duration_cast<std::chrono::milliseconds>(*next - when);
    std::printf("%s stayed %lld ms before the member BBS's next bytes\n", what, static_cast<long long>(held.count()));
    return held;
  }

  /// Waits until prompt stands, without its colours, in what t received from offset from on; the
  /// offset past what had come then.
  static size_t waitPlain(TelnetTerminal& t, std::string_view prompt, size_t from) {
    for (auto until = Clock::now() + 30s;;) {
      const std::string all = t.text();
      if (plain(all.substr(std::min(from, all.size()))).find(prompt) != std::string::npos) return all.size();
      if (Clock::now() > until) {
        ADD_FAILURE() << "no " << prompt << " in " << all.substr(std::min(from, all.size()));
        return from;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  std::string logs() { return (hub ? allLines(*hub) : "") + (connector ? allLines(*connector) : ""); }

  /// A player logged on to the member BBS by Telnet, at its main menu; the offset past the prompt.
  std::unique_ptr<TelnetTerminal> logOn(size_t* at) {
    auto c = net::dial(memberBBS->telnetAddress(), 5s);
    EXPECT_TRUE(c.ok()) << c.error().message();
    if (!c.ok()) return nullptr;
    auto t = std::make_unique<TelnetTerminal>(std::move(*c));
    auto login = t->waitFor("Login: ");
    EXPECT_TRUE(login.ok()) << login.error().message();
    if (!login.ok()) return nullptr;
    t->type("Walter\r");
    auto password = t->waitFor("Password: ", login->end);
    EXPECT_TRUE(password.ok()) << password.error().message();
    if (!password.ok()) return nullptr;
    t->type("walkpass\r");
    // The logon's screens: pauses, the bulletins, the new-message scan; then the main menu. Their
    // prompts are coloured in between, so they are looked for in the text without its colours.
    size_t from = password->end;
    for (auto until = Clock::now() + 60s; Clock::now() < until;) {
      const std::string all = t->text();
      const std::string seen = plain(all.substr(from));
      if (seen.find(kMainPrompt) != std::string::npos) {
        *at = all.size();
        return t;
      }
      const std::pair<std::string_view, const char*> answers[] = {
          {"[Hit a key] ", "\r"}, {"[Quit]: ", "q"}, {"[Yes] No ", "n"}, {"Yes [No] ", "n"}};
      bool answered = false;
      for (const auto& [prompt, key] : answers) {
        if (seen.find(prompt) != std::string::npos) {
          from = all.size();
          t->type(key);
          answered = true;
          break;
        }
      }
      if (!answered) std::this_thread::sleep_for(20ms);
    }
    ADD_FAILURE() << "no main menu after the logon: " << t->text().substr(password->end);
    return nullptr;
  }

  /// From the main menu: X, the Games section, the hub's program; the offset past the hub's menu
  /// prompt.
  size_t launchHub(TelnetTerminal& t, size_t at) {
    t.type("x");
    size_t sections = waitPlain(t, "Which, Quit or [", at);
    const std::string games = keyOf(plain(t.text().substr(at)), ": Games", 0);
    EXPECT_FALSE(games.empty()) << t.text().substr(at);
    t.type(games);  // one digit of a short list is taken without Enter
    size_t programs = waitPlain(t, "Which or Quit: ", sections);
    const std::string program = keyOf(plain(t.text().substr(sections)), "The Quorvel", 0);
    EXPECT_FALSE(program.empty()) << t.text().substr(sections);
    t.type(program);
    auto menu = t.waitFor(hub::session::screens::kPrompt, programs);
    EXPECT_TRUE(menu.ok()) << menu.error().message() << "\n" << logs();
    return menu.ok() ? menu->end : at;
  }
};

// A player logs on at the member BBS, launches the hub from its external programs, plays
// TESTDOOR on the door BBS and comes back to the hub's menu; the hub is stopped while the player
// is in the menu: its restart line stays on the player's screen at least 2 s before the member
// BBS's rlogin.js clears it, and then the member BBS's own menu comes again.
TEST_F(MemberBBS, APlayThenTheRestartLineStaysBeforeTheMemberBBSRedraws) {
  size_t at = 0;
  auto t = logOn(&at);
  ASSERT_TRUE(t);
  at = launchHub(*t, at);
  ASSERT_FALSE(HasFailure());
  EXPECT_NE(t->text().find("Test Door"), std::string::npos);
  EXPECT_TRUE(connector->hasLine("[ABC]Walter connected to hub, menu (terminal type \"ansi\")")) << logs();

  t->type("1");
  auto ready = t->waitFor("TESTDOOR ready\r\n", at);
  ASSERT_TRUE(ready.ok()) << ready.error().message() << "\n" << logs();
  t->type("x");
  ASSERT_TRUE(t->waitFor("key: x\r\n", ready->end).ok());
  t->type("q");
  auto bye = t->waitFor("TESTDOOR bye\r\n", ready->end);
  ASSERT_TRUE(bye.ok()) << bye.error().message();
  auto menu = t->waitFor(hub::session::screens::kPrompt, bye->end);
  ASSERT_TRUE(menu.ok()) << menu.error().message() << "\n" << logs();

  const Clock::time_point stopped = Clock::now();
  hub->signal(SIGTERM);
  auto line = t->waitFor(kRestarting, menu->end);
  ASSERT_TRUE(line.ok()) << line.error().message() << "\n" << logs();
  // What the member BBS sends next (rlogin.js's clear screen, its menu) comes only after the hold.
  const std::string after = kRestarting + "\r\n";
  size_t past = t->text().compare(line->at, after.size(), after) == 0 ? line->at + after.size() : line->end;
  EXPECT_GE(hold(*t, line->when, past, "the restart line"), kHeld) << t->text().substr(line->at);
  EXPECT_TRUE(hub->wait(10s)) << "the hub did not stop";
  std::printf("the hub exited %lld ms after its SIGTERM\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stopped).count()));
  EXPECT_LT(Clock::now() - stopped, 6s) << "the hub's stop outlasted its grace (5 s) by more than 1 s";
  // rlogin.js clears the screen and the member BBS's program list comes again, and the player goes
  // on to its main menu.
  size_t list = waitPlain(*t, "Which or Quit: ", past);
  t->type("q");
  size_t sections = waitPlain(*t, "Which, Quit or [", list);
  t->type("q");
  waitPlain(*t, kMainPrompt, sections);
  EXPECT_TRUE(hub->hasLine("started testdoor")) << logs();
}

// The door BBS has no free node (other callers hold both of its nodes in TESTDOOR): the door
// BBS's own line is the player's last screen, held at least 2 s before the member BBS redraws; no
// play is counted and the hub's log says why.
TEST_F(MemberBBS, AFullDoorBBSsLineStaysBeforeTheMemberBBSRedraws) {
  ASSERT_TRUE(doorBBS->js("var u = system.new_user(\"Holder\"); u.security.password = \"HOLDPASS\";").ok());
  std::vector<std::unique_ptr<net::TcpConn>> holders;
  for (int i = 0; i < 2; ++i) {
    auto c = net::dial(doorBBS->address(), 5s);
    ASSERT_TRUE(c.ok());
    ASSERT_FALSE((*c)->write(rlogin::Handshake{"HOLDPASS", "Holder", "xtrn=TESTDOOR", "38400"}.Bytes()));
    base::BufReader r(**c);
    ASSERT_TRUE(test_support::readUntil(r, "TESTDOOR ready", 30s).ok());
    holders.push_back(std::move(*c));
  }
  size_t at = 0;
  auto t = logOn(&at);
  ASSERT_TRUE(t);
  at = launchHub(*t, at);
  ASSERT_FALSE(HasFailure());
  t->type("1");
  const std::string full = "Sorry, all terminal nodes are in use or otherwise unavailable.\r\nPlease try again later.\r\n";
  auto line = t->waitFor(full, at);
  ASSERT_TRUE(line.ok()) << line.error().message() << "\n" << logs();
  EXPECT_GE(hold(*t, line->when, line->end, "the door BBS's full-nodes line"), kHeld) << t->text().substr(line->at);
  waitPlain(*t, "Which or Quit: ", line->end);
  EXPECT_TRUE(hub->hasLine("[ABC]Walter: door BBS has no free node")) << logs();
  EXPECT_FALSE(hub->hasLine("[ABC]Walter left testdoor")) << logs();  // not a play
}

}  // namespace
