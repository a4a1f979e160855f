// The whole road with real programs: an RLogin client here (the member BBS) → quorvel-connector →
// quorvel serve → the door BBS double, and back.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <csignal>
#include <cstdlib>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "src/connector/config.h"
#include "src/net/tcp.h"
#include "src/rlogin/handshake.h"
#include "tests/support/door_bbs.h"
#include "tests/support/fake_program.h"
#include "tests/support/proc_counts.h"
#include "tests/support/process.h"
#include "tests/support/streams.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::BackgroundProcess;
using test_support::DoorStep;
using test_support::RunOptions;

const std::string kApology = std::string(1, '\0') +
                             "\r\nSorry, the Quorvel can't be reached right now. Please try again later.\r\n";

// Runs quorvel with the hub folder option; fails the test on a non-zero status.
// The hub program on folder, for a test's set-up (fails the test when it fails).
std::string quorvel(const std::string& folder, const std::vector<std::string>& args) {
  return test_support::hubCommand(QUORVEL_BIN, folder, args);
}

// How many of the program's log lines contain text.
int countLines(const BackgroundProcess& p, const std::string& text) {
  int n = 0;
  for (const std::string& l : p.lines()) n += l.find(text) != std::string::npos;
  return n;
}

// Waits until at least n log lines contain text.
bool waitLines(const BackgroundProcess& p, const std::string& text, int n = 1, std::chrono::milliseconds limit = 15s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (countLines(p, text) < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string allLines(const BackgroundProcess& p) {
  std::string out;
  for (const std::string& l : p.lines()) out += l + "\n";
  return out;
}

// A hub folder with one door and one member BBS, and the connector settings printed for that BBS.
struct Hub {
  test_support::TempDir dir;
  std::string port;
  std::string ini;  // what `bbs add` printed

  Hub(const std::string& listenPort, const std::string& doorAddress, const std::string& jsexec) : port(listenPort) {
    quorvel(dir.path(), {"init"});
    quorvel(dir.path(), {"set", "listen", "127.0.0.1:" + port});
    quorvel(dir.path(), {"set", "public_host", "127.0.0.1"});
    quorvel(dir.path(), {"set", "public_port", port});
    quorvel(dir.path(), {"set", "backend_rlogin", doorAddress});
    quorvel(dir.path(), {"set", "jsexec", jsexec});
    quorvel(dir.path(), {"set", "sbbs_ctrl", dir.path()});
    quorvel(dir.path(), {"door", "add", "lord", "LORD", "Legend of the Red Dragon"});
    ini = quorvel(dir.path(), {"bbs", "add", "ABC", "Alpha BBS"});
  }

  std::unique_ptr<BackgroundProcess> serve() {
    auto p = BackgroundProcess::start({QUORVEL_BIN, "-d", dir.path(), "serve"});
    EXPECT_TRUE(p.ok()) << p.error().message();
    if (!p.ok()) return nullptr;
    auto line = (*p)->waitForLine("listening on");
    EXPECT_TRUE(line.ok()) << line.error().message();
    return std::move(*p);
  }
};

// One player of the member BBS, as the BBS's RLogin client.
struct Player {
  std::unique_ptr<net::TcpConn> conn;

  Player(const std::string& connector, const std::string& user, const std::string& door, const std::string& keys = "") {
    auto c = net::dial(connector, 5s);
    EXPECT_TRUE(c.ok()) << c.error().message();
    if (!c.ok()) return;
    conn = std::move(*c);
    // The keys go in the same packet as the start-up.
    EXPECT_FALSE(conn->write(rlogin::Handshake{"secret", user, door, "38400"}.Bytes() + keys));
  }
  base::Result<std::string> readUntil(const std::string& text) { return test_support::readUntil(*conn, text, 15s); }
  // Reads to the end; true when the connection ended (not at the time limit).
  bool ends() {
    base::Error end;
    test_support::readAll(*conn, 15s, &end);
    return end && end.kind() != base::ErrorKind::closed;
  }
};

class Road : public ::testing::Test {
 protected:
  Road() {
    door.setDoor({DoorStep::send("Welcome to LORD\r\n"), DoorStep::echo()});
    hub = std::make_unique<Hub>(test_support::freePort(), door.address(), jsexec.path());
    iniPath = connectorDir.write("quorvel-connector.ini", hub->ini + "local_port = " + test_support::freePort() + "\n");
    cfg = *connector::loadConfig(iniPath);
  }

  void startConnector() {
    auto p = BackgroundProcess::start({CONNECTOR_BIN, iniPath});
    ASSERT_TRUE(p.ok()) << p.error().message();
    connector = std::move(*p);
    ASSERT_TRUE(connector->waitForLine("listening on").ok()) << allLines(*connector);
  }
  std::string connectorAddress() const { return "127.0.0.1:" + cfg.LocalPort; }
  std::string hubAddress() const { return "127.0.0.1:" + hub->port; }
  std::string knownHostsLine() { return connectorDir.read("quorvel_known_hosts"); }

  test_support::TempDir tools;
  test_support::FakeProgram jsexec{tools.path(), "jsexec"};
  test_support::DoorBBS door;
  std::unique_ptr<Hub> hub;
  test_support::TempDir connectorDir;
  std::string iniPath;
  connector::config cfg;
  std::unique_ptr<BackgroundProcess> hubProcess;
  std::unique_ptr<BackgroundProcess> connector;
};

TEST_F(Road, PlayerReachesTheDoorWithTheKeysSentBehindTheStartAndLeaves) {
  hubProcess = hub->serve();
  startConnector();
  EXPECT_EQ(countLines(*connector, "Connected to hub"), 0);  // on demand only
  EXPECT_EQ(connector->lines().back().substr(20),
            "quorvel-connector 0.2.0: system ABC, listening on " + connectorAddress() + ", hub 127.0.0.1:" + hub->port);

  Player bob(connectorAddress(), "Bob", "lord", "early keys");
  auto welcome = bob.readUntil("Welcome to LORD\r\n");
  ASSERT_TRUE(welcome.ok()) << welcome.error().message() << "\n" << allLines(*connector) << allLines(*hubProcess);
  EXPECT_EQ((*welcome)[0], '\0');  // the hub's acknowledgement, passed on
  ASSERT_TRUE(door.waitForLogins(1));
  EXPECT_EQ(door.logins()[0].Terminal, "xtrn=LORD");
  ASSERT_TRUE(door.waitForReceived(0, "early keys")) << door.connections()[0].received;
  ASSERT_FALSE(bob.conn->write("ping"));
  ASSERT_TRUE(bob.readUntil("ping").ok());

  const std::string fp = "Trusting hub key for " + hubAddress() + " (SHA256:";
  EXPECT_EQ(countLines(*connector, fp), 1) << allLines(*connector);
  EXPECT_EQ(countLines(*connector, "Connected to hub " + hubAddress()), 1);
  EXPECT_EQ(countLines(*connector, "[ABC]Bob connected to hub, door: \"lord\""), 1);
  std::string known = knownHostsLine();
  EXPECT_TRUE(std::regex_match(known, std::regex("127\\.0\\.0\\.1:" + hub->port + " ssh-ed25519 [A-Za-z0-9+/]+=*\n")))
      << known;

  // The player leaves: the door BBS sees its connection closed, the connector logs the end.
  bob.conn->close();
  EXPECT_TRUE(door.waitForClosed(1)) << allLines(*hubProcess);
  EXPECT_TRUE(waitLines(*connector, "[ABC]Bob disconnected")) << allLines(*connector);
}

TEST_F(Road, DoorBBSHangingUpEndsTheRelay) {
  door.setBannerDoor("Game over\r\n");
  hubProcess = hub->serve();
  startConnector();
  Player ann(connectorAddress(), "[ABC]Ann", "lord");
  ASSERT_TRUE(ann.readUntil("Game over\r\n").ok()) << allLines(*connector);
  EXPECT_TRUE(ann.ends());
  EXPECT_TRUE(waitLines(*connector, "[ABC]Ann disconnected")) << allLines(*connector);
  EXPECT_EQ(countLines(*connector, "[ABC]Ann connected to hub"), 1);
}

TEST_F(Road, HubRestartEndsLiveRelaysAndTheNextPlayerReconnectsWithTheRecordedKey) {
  hubProcess = hub->serve();
  startConnector();
  std::vector<std::unique_ptr<Player>> players;
  for (int i = 0; i < 3; ++i) {
    players.push_back(std::make_unique<Player>(connectorAddress(), "P" + std::to_string(i), "lord"));
    ASSERT_TRUE(players.back()->readUntil("Welcome to LORD").ok()) << allLines(*connector);
  }
  const std::string known = knownHostsLine();

  hubProcess->stop();
  for (auto& p : players) EXPECT_TRUE(p->ends());
  EXPECT_TRUE(waitLines(*connector, "Hub connection closed: ")) << allLines(*connector);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(waitLines(*connector, "[ABC]P" + std::to_string(i) + " disconnected")) << allLines(*connector);
  }

  hubProcess = hub->serve();
  Player next(connectorAddress(), "Next", "lord");
  ASSERT_TRUE(next.readUntil("Welcome to LORD").ok()) << allLines(*connector);
  EXPECT_EQ(countLines(*connector, "Connected to hub " + hubAddress()), 2);
  EXPECT_EQ(countLines(*connector, "Trusting hub key"), 1);
  EXPECT_EQ(knownHostsLine(), known);
}

// Stopping either program during a game: the player sees one line of ours, the program exits 0.
TEST_F(Road, AStoppedHubOrConnectorTellsThePlayerAndExitsZero) {
  struct Case {
    const char* name;
    bool stopConnector;
    std::string line;
  };
  const Case cases[] = {
      {"hub", false, "\r\nThe Quorvel is restarting. Please come back in a minute.\r\n"},
      {"connector", true, "\r\nSorry, the Quorvel can't be reached right now. Please try again later.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hubProcess = hub->serve();
    startConnector();
    Player bob(connectorAddress(), "Bob", "lord");
    ASSERT_TRUE(bob.readUntil("Welcome to LORD\r\n").ok()) << allLines(*connector);
    BackgroundProcess& stopped = c.stopConnector ? *connector : *hubProcess;
    stopped.signal(SIGTERM);
    base::Error end;
    std::string rest = test_support::readAll(*bob.conn, 15s, &end);
    EXPECT_EQ(rest, c.line);
    EXPECT_TRUE(end && end.kind() != base::ErrorKind::closed) << "the player's connection is still up";
    std::optional<test_support::ExitStatus> status = stopped.wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0) << "signal " << status->signal;
    EXPECT_EQ(countLines(stopped, "Stop requested (SIGTERM)"), 1) << allLines(stopped);
    EXPECT_EQ(countLines(stopped, "Stopped"), 1) << allLines(stopped);
    EXPECT_TRUE(door.waitForClosed(c.stopConnector ? 2 : 1));
    connector->stop();
    hubProcess->stop();
  }
}

TEST_F(Road, AnotherHubKeyAtTheSameAddressIsRefused) {
  hubProcess = hub->serve();
  startConnector();
  {
    Player first(connectorAddress(), "Bob", "lord");
    ASSERT_TRUE(first.readUntil("Welcome to LORD").ok()) << allLines(*connector);
  }
  const std::string known = knownHostsLine();
  hubProcess->stop();

  // A new hub (a new host key) on the same address.
  Hub other(hub->port, door.address(), jsexec.path());
  hubProcess = other.serve();
  Player bob(connectorAddress(), "Bob", "lord");
  auto got = test_support::readExactly(*bob.conn, kApology.size(), 15s);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, kApology);
  const std::string refusal = "hub key for " + hubAddress() +
                              " has CHANGED - refusing. If the hub was reinstalled, delete the line in " + cfg.KnownHosts;
  EXPECT_TRUE(waitLines(*connector, "[ABC]Bob could not reach the hub: ")) << allLines(*connector);
  EXPECT_EQ(countLines(*connector, refusal), 1) << allLines(*connector);
  EXPECT_EQ(knownHostsLine(), known);
  EXPECT_EQ(countLines(*hubProcess, "BBS ABC connected"), 0);
}

TEST_F(Road, TenRelaysStartingAtOnceShareOneConnection) {
  hubProcess = hub->serve();
  startConnector();
  std::vector<std::unique_ptr<Player>> players(10);
  std::vector<std::thread> starts;
  for (int i = 0; i < 10; ++i) {
    starts.emplace_back([&, i] { players[i] = std::make_unique<Player>(connectorAddress(), "P" + std::to_string(i), "lord"); });
  }
  for (auto& t : starts) t.join();
  for (auto& p : players) {
    ASSERT_TRUE(p->conn);
    EXPECT_TRUE(p->readUntil("Welcome to LORD").ok()) << allLines(*connector) << allLines(*hubProcess);
  }
  EXPECT_EQ(countLines(*connector, "Connected to hub"), 1) << allLines(*connector);
  EXPECT_EQ(countLines(*hubProcess, "BBS ABC connected"), 1) << allLines(*hubProcess);
}

TEST_F(Road, UnreachableHubGetsTheApology) {
  startConnector();  // no hub running
  Player bob(connectorAddress(), "Bob", "");
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(test_support::readAll(*bob.conn, 15s), kApology);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2500ms);  // the 3-second pause
  EXPECT_TRUE(waitLines(*connector, "[ABC]Bob could not reach the hub: "));
  EXPECT_EQ(connectorDir.exists("quorvel_known_hosts"), false);
}

// ---- Churn: many sessions, ending every way, and nothing left behind ----
// Each round is 27 visits (QUORVEL_CHURN_ROUNDS rounds, default 1; a long run by hand: 40).

// A TCP relay between the connector and the hub that the test can cut, as a network failure would.
class CuttableLink {
 public:
  explicit CuttableLink(std::string target) : target_(std::move(target)) {
    auto l = net::TcpListener::listen("127.0.0.1:0");
    EXPECT_TRUE(l.ok());
    listener_ = std::move(*l);
    accepting_ = std::thread([this] { acceptLoop(); });
  }
  ~CuttableLink() {
    listener_->close();
    accepting_.join();
    cut();
  }
  std::string port() const { return listener_->address().substr(listener_->address().rfind(':') + 1); }

  /// Drops every connection through the link at once (both sides see it end).
  void cut() {
    std::vector<std::thread> copies;
    {
      std::lock_guard lk(mu_);
      for (auto& c : conns_) c->close();
      conns_.clear();
      copies.swap(copies_);
    }
    for (auto& t : copies) t.join();
  }

 private:
  void acceptLoop() {
    for (;;) {
      auto in = listener_->accept();
      if (!in.ok()) return;
      auto out = net::dial(target_, 5s);
      if (!out.ok()) continue;
      std::shared_ptr<net::TcpConn> a = std::move(*in), b = std::move(*out);
      std::lock_guard lk(mu_);
      conns_.push_back(a);
      conns_.push_back(b);
      copies_.emplace_back([a, b] { copy(*a, *b); });
      copies_.emplace_back([a, b] { copy(*b, *a); });
    }
  }
  static void copy(net::TcpConn& from, net::TcpConn& to) {
    char buf[16384];
    for (;;) {
      auto n = from.read(buf, sizeof buf);
      if (!n.ok() || to.write(std::string_view(buf, *n))) break;
    }
    from.close();
    to.close();
  }

  std::string target_;
  std::unique_ptr<net::TcpListener> listener_;
  std::thread accepting_;
  std::mutex mu_;
  std::vector<std::shared_ptr<net::TcpConn>> conns_;  // guarded by mu_
  std::vector<std::thread> copies_;                   // guarded by mu_
};

// How a player's visit ends.
enum class Ending { leaves, quitsMenu, doorEnds, channelCut, connectionCut };

const char* name(Ending e) {
  switch (e) {
    case Ending::leaves: return "player leaves";
    case Ending::quitsMenu: return "player quits the menu";
    case Ending::doorEnds: return "door ends";
    case Ending::channelCut: return "channel cut";
    default: return "connection cut";
  }
}

// What a program holds: open files and threads.
struct Held {
  int files = -1;
  int threads = -1;
  bool operator==(const Held&) const = default;
};

Held held(pid_t pid) { return {test_support::openFiles(pid), test_support::threads(pid)}; }

class Churn : public Road {
 protected:
  Churn() : link(hubAddress()) {
    quorvel(hub->dir.path(), {"set", "max_sessions_per_bbs", "0"});
    // The connector reaches the hub through the link.
    iniPath = connectorDir.write("quorvel-connector.ini",
                                 hub->ini + "local_port = " + cfg.LocalPort + "\nssh_port = " + link.port() + "\n");
    cfg = *connector::loadConfig(iniPath);
    door.setDoor({DoorStep::send("Welcome to LORD\r\n"), DoorStep::expect("bye door", 60s), DoorStep::send("Game over\r\n")});
  }

  static int rounds() {
    const char* v = std::getenv("QUORVEL_CHURN_ROUNDS");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 1;
  }

  // Starts a visit and brings it to where it can end the given way: in the door, or in the menu.
  std::unique_ptr<Player> arrive(const std::string& user, Ending how) {
    bool menu = how == Ending::quitsMenu;
    auto p = std::make_unique<Player>(connectorAddress(), user, menu ? "" : "lord");
    // New players queue for their bcrypt hash under the store's lock: on a busy machine (or under a
    // sanitizer) the last of many arriving at once waits long.
    auto got = test_support::readUntil(*p->conn, menu ? "Choose: " : "Welcome to LORD\r\n", 60s);
    EXPECT_TRUE(got.ok()) << user << ": " << got.error().message() << "\n" << allLines(*connector) << allLines(*hubProcess);
    return p;
  }

  // Ends the visit the given way (a connection cut is the caller's, for every visit at once).
  void end(Player& p, Ending how) {
    switch (how) {
      case Ending::leaves:
        p.conn->close();
        return;
      case Ending::quitsMenu:
        EXPECT_FALSE(p.conn->write("q"));
        EXPECT_TRUE(p.ends());
        return;
      case Ending::doorEnds:
        EXPECT_FALSE(p.conn->write("bye door"));
        EXPECT_TRUE(p.readUntil("Game over\r\n").ok());
        EXPECT_TRUE(p.ends());
        return;
      case Ending::channelCut: {
        linger abort{1, 0};  // closing sends a reset, not an orderly end
        ::setsockopt(p.conn->fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        p.conn.reset();
        return;
      }
      case Ending::connectionCut:
        return;
    }
  }

  void visit(const std::string& user, Ending how) {
    auto p = arrive(user, how);
    if (how == Ending::connectionCut) {
      link.cut();
      EXPECT_TRUE(p->ends());
      return;
    }
    end(*p, how);
  }

  // Waits until both programs hold what they held at the start; false after the time limit.
  bool settled(Held hubWant, Held connectorWant, std::string& seen) {
    auto until = std::chrono::steady_clock::now() + 60s;
    for (;;) {
      Held h = held(hubProcess->pid()), c = held(connector->pid());
      if (h == hubWant && c == connectorWant) return true;
      if (std::chrono::steady_clock::now() > until) {
        seen = fmt::format("hub {} files {} threads (began with {}, {}); connector {} files {} threads (began with {}, {})",
                           h.files, h.threads, hubWant.files, hubWant.threads, c.files, c.threads, connectorWant.files,
                           connectorWant.threads);
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  CuttableLink link;
};

TEST_F(Churn, SessionsInSequenceAndAtOnceEndingEveryWayLeaveNothingBehind) {
  hubProcess = hub->serve();
  startConnector();
  // One visit first: the connection to the hub is then up, as it stays between visits.
  visit("First", Ending::quitsMenu);
  std::string seen;
  Held hubStart, connectorStart;
  auto until = std::chrono::steady_clock::now() + 10s;
  do {  // what the programs hold once the first visit has wound down
    hubStart = held(hubProcess->pid());
    connectorStart = held(connector->pid());
    std::this_thread::sleep_for(300ms);
  } while ((held(hubProcess->pid()) != hubStart || held(connector->pid()) != connectorStart) &&
           std::chrono::steady_clock::now() < until);

  const Ending endings[] = {Ending::leaves, Ending::quitsMenu, Ending::doorEnds, Ending::channelCut,
                            Ending::connectionCut};
  int visits = 1;
  for (int round = 0; round < rounds(); ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    // In sequence: one visit after another, each way once.
    for (Ending how : endings) {
      SCOPED_TRACE(name(how));
      visit(fmt::format("S{}x{}", round, static_cast<int>(how)), how);
      ++visits;
    }
    // At once: twelve visits, three of each way that ends one visit alone.
    {
      std::vector<std::thread> players;
      for (int i = 0; i < 12; ++i) {
        Ending how = endings[i % 4];
        players.emplace_back([this, round, i, how] { visit(fmt::format("C{}x{}", round, i), how); });
      }
      for (auto& t : players) t.join();
      visits += 12;
    }
    // At once, and then the connection to the hub is cut under all of them.
    {
      std::vector<std::unique_ptr<Player>> live(8);
      std::vector<std::thread> arrivals;
      for (int i = 0; i < 8; ++i) {
        arrivals.emplace_back([&, i] { live[i] = arrive(fmt::format("K{}x{}", round, i), Ending::connectionCut); });
      }
      for (auto& t : arrivals) t.join();
      link.cut();
      for (auto& p : live) EXPECT_TRUE(p->ends());
      visits += 8;
    }
    // One more visit brings the connection to the hub back; then both programs hold what they began with.
    visit(fmt::format("R{}", round), Ending::quitsMenu);
    ++visits;
    ASSERT_TRUE(settled(hubStart, connectorStart, seen)) << seen;
  }
  std::printf("%d visits; hub holds %d files and %d threads, the connector %d and %d, as at the start\n", visits,
              hubStart.files, hubStart.threads, connectorStart.files, connectorStart.threads);
}

TEST(BbsAddOutput, LoadsUnchanged) {
  test_support::TempDir dir;
  quorvel(dir.path(), {"init"});
  quorvel(dir.path(), {"set", "public_host", "hub.example.org"});
  quorvel(dir.path(), {"set", "public_port", "2222"});
  std::string out = quorvel(dir.path(), {"bbs", "add", "xyz", "The Xyz BBS", "--user", "xyz_user"});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(out, m, std::regex("ssh_password    = (.*)\n"))) << out;
  std::string path = dir.write("sub.ini", out);
  auto cfg = connector::loadConfig(path);
  ASSERT_TRUE(cfg.ok()) << cfg.error().message();
  EXPECT_EQ(cfg->Tag, "XYZ");
  EXPECT_EQ(cfg->User, "xyz_user");
  EXPECT_EQ(cfg->Password, m[1].str());
  EXPECT_EQ(cfg->LocalIf, "127.0.0.1");
  EXPECT_EQ(cfg->LocalPort, "9998");
  EXPECT_EQ(cfg->SSHHost, "hub.example.org");
  EXPECT_EQ(cfg->SSHPort, "2222");
  EXPECT_EQ(cfg->RHost, "127.0.0.1");
  EXPECT_EQ(cfg->RPort, "513");
  EXPECT_EQ(cfg->KnownHosts, dir.file("quorvel_known_hosts"));
}

}  // namespace
