// Debian's ssh-audit, as an operator or a sysop would run it, against the real programs: a running
// `quorvel serve`, and in client mode (ssh-audit listening as a server) a quorvel-connector reaching
// it. Neither report may hold a failure or a warning about an algorithm we offer, and neither end may
// offer compression.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>

#include "src/net/tcp.h"
#include "src/rlogin/handshake.h"
#include "tests/support/fake_program.h"
#include "tests/support/process.h"
#include "tests/support/streams.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::BackgroundProcess;

// Runs quorvel with the hub folder option; fails the test on a non-zero status.
// The hub program on folder, for a test's set-up (fails the test when it fails).
std::string quorvel(const std::string& folder, const std::vector<std::string>& args) {
  return test_support::hubCommand(QUORVEL_BIN, folder, args);
}

// The [fail] and [warn] lines of an ssh-audit report (run with -n: no colours). Not counted: the
// warning that this ssh-audit (2.5.0, older than the names) does not know libssh's strict key exchange
// markers kex-strict-s-v00@openssh.com and kex-strict-c-v00@openssh.com. Those announce the
// countermeasure to the prefix truncation attack of 2023 ("Terrapin"); they are no algorithm to choose.
std::vector<std::string> complaints(const std::string& report) {
  static const std::regex newerThanTheAudit(R"(kex-strict-[cs]-v00@openssh\.com\s+-- \[warn\] unknown algorithm\s*$)");
  std::vector<std::string> out;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    bool complaint = line.find("[fail]") != std::string::npos || line.find("[warn]") != std::string::npos;
    if (complaint && !std::regex_search(line, newerThanTheAudit)) out.push_back(line);
  }
  return out;
}

std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// A hub folder whose member BBS "ABC" the connector settings (`bbs add`'s output) send to hubPort.
struct HubFolder {
  test_support::TempDir dir;
  test_support::TempDir tools;
  test_support::FakeProgram jsexec{tools.path(), "jsexec"};
  std::string ini;

  HubFolder(const std::string& listenPort, const std::string& hubPort) {
    quorvel(dir.path(), {"init"});
    quorvel(dir.path(), {"set", "listen", "127.0.0.1:" + listenPort});
    quorvel(dir.path(), {"set", "public_host", "127.0.0.1"});
    quorvel(dir.path(), {"set", "public_port", hubPort});
    quorvel(dir.path(), {"set", "backend_rlogin", "127.0.0.1:1"});
    quorvel(dir.path(), {"set", "jsexec", jsexec.path()});
    quorvel(dir.path(), {"set", "sbbs_ctrl", dir.path()});
    quorvel(dir.path(), {"door", "add", "lord", "LORD", "Legend of the Red Dragon"});
    ini = quorvel(dir.path(), {"bbs", "add", "ABC", "Alpha BBS"});
  }
};

TEST(Audit, TheHubOffersNothingSshAuditFaults) {
  std::string port = test_support::freePort();
  HubFolder hub(port, port);
  auto serve = BackgroundProcess::start({QUORVEL_BIN, "-d", hub.dir.path(), "serve"});
  ASSERT_TRUE(serve.ok()) << serve.error().message();
  ASSERT_TRUE((*serve)->waitForLine("listening on").ok());

  test_support::RunOptions options;
  options.timeout = 60s;
  test_support::RunResult r = test_support::run({"ssh-audit", "-n", "-p", port, "127.0.0.1"}, options);
  ASSERT_FALSE(r.error) << "ssh-audit (scripts/setup installs it): " << r.error.message();
  ASSERT_NE(r.out.find("(kex) curve25519-sha256"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(join(complaints(r.out)), "") << r.out;
  EXPECT_NE(r.out.find("(gen) compression: disabled"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(key) ssh-ed25519"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("(key) ecdsa"), std::string::npos) << r.out;
}

TEST(Audit, TheConnectorOffersNothingSshAuditFaults) {
  // ssh-audit in client mode listens where the connector looks for its hub.
  std::string auditPort = test_support::freePort();
  HubFolder hub(test_support::freePort(), auditPort);
  test_support::TempDir connectorDir;
  std::string localPort = test_support::freePort();
  std::string ini = connectorDir.write("quorvel-connector.ini", hub.ini + "local_port = " + localPort + "\n");

  auto audit = BackgroundProcess::start({"ssh-audit", "-n", "-c", "-p", auditPort, "-t", "30"});
  ASSERT_TRUE(audit.ok()) << "ssh-audit (scripts/setup installs it): " << audit.error().message();
  auto connector = BackgroundProcess::start({CONNECTOR_BIN, ini});
  ASSERT_TRUE(connector.ok()) << connector.error().message();
  ASSERT_TRUE((*connector)->waitForLine("listening on").ok());

  // A player's door launch makes the connector dial its hub; until ssh-audit listens, that fails
  // (the player gets the apology) and the next player tries again.
  std::optional<test_support::ExitStatus> ended;
  for (int tries = 0; tries < 20 && !ended; ++tries) {
    auto player = net::dial("127.0.0.1:" + localPort, 5s);
    ASSERT_TRUE(player.ok()) << player.error().message();
    EXPECT_FALSE((*player)->write(rlogin::Handshake{"secret", "bob", "lord", "38400"}.Bytes()));
    ended = (*audit)->wait(1s);
  }
  ASSERT_TRUE(ended.has_value()) << "ssh-audit heard no client:\n" << (*audit)->output();
  std::string report = (*audit)->output();
  ASSERT_NE(report.find("(kex) curve25519-sha256"), std::string::npos) << report;
  EXPECT_EQ(join(complaints(report)), "") << report;
  EXPECT_NE(report.find("(gen) compression: disabled"), std::string::npos) << report;
  EXPECT_NE(report.find("(key) ssh-ed25519"), std::string::npos) << report;
  EXPECT_EQ(report.find("(key) ecdsa"), std::string::npos) << report;
}

}  // namespace
