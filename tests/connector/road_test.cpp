// The whole road with real programs: an RLogin client here (the member BBS) → quorvel-connector →
// quorvel serve → the door BBS double, and back.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "src/connector/config.h"
#include "src/net/tcp.h"
#include "src/rlogin/handshake.h"
#include "tests/connector/helpers.h"
#include "tests/support/door_bbs.h"
#include "tests/support/fake_program.h"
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

// A port on 127.0.0.1 that was free a moment ago.
std::string freePort() {
  auto l = net::TcpListener::listen("127.0.0.1:0");
  EXPECT_TRUE(l.ok());
  std::string address = (*l)->address();
  (*l)->close();
  return address.substr(address.rfind(':') + 1);
}

// Runs quorvel with the hub folder option; fails the test on a non-zero status.
std::string quorvel(const std::string& folder, std::vector<std::string> args) {
  std::vector<std::string> argv = {QUORVEL_BIN, "-d", folder};
  argv.insert(argv.end(), args.begin(), args.end());
  test_support::RunResult r = test_support::run(argv);
  EXPECT_EQ(r.status.code, 0) << "quorvel " << args[0] << ": " << r.err;
  return r.out;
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
    hub = std::make_unique<Hub>(freePort(), door.address(), jsexec.path());
    iniPath = connectorDir.write("quorvel-connector.ini", hub->ini + "local_port = " + freePort() + "\n");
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
