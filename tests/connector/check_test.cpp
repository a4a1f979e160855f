// quorvel-connector check against a real hub (quorvel serve): a good set-up, and each broken one
// with its problem line.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <fmt/format.h>

#include "src/connector/check.h"
#include "src/net/tcp.h"
#include "src/ssh/key.h"
#include "tests/support/fake_program.h"
#include "tests/support/process.h"
#include "tests/support/streams.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::BackgroundProcess;

// The hub program on folder, for a test's set-up (fails the test when it fails).
std::string quorvel(const std::string& folder, const std::vector<std::string>& args) {
  return test_support::hubCommand(QUORVEL_BIN, folder, args);
}

// The known-hosts line for hubAddress and the public half of the private key text.
std::string knownHostsLine(const std::string& hubAddress, const std::string& privateKey) {
  base::Result<ssh::Key> key = ssh::Key::parsePrivate(privateKey);
  EXPECT_TRUE(key.ok()) << key.error().message();
  if (!key.ok()) return "";
  return fmt::format("{} {} {}\n", hubAddress, key->typeName(), key->publicBase64());
}

// A running hub with the member BBS ABC, and the connector settings that bbs add printed for it.
struct hubSetUp {
  hubSetUp() : port(test_support::freePort()) {
    quorvel(hubDir.path(), {"init"});
    quorvel(hubDir.path(), {"set", "listen", "127.0.0.1:" + port});
    quorvel(hubDir.path(), {"set", "public_host", "127.0.0.1"});
    quorvel(hubDir.path(), {"set", "public_port", port});
    quorvel(hubDir.path(), {"set", "jsexec", jsexec.path()});
    quorvel(hubDir.path(), {"door", "add", "lord", "LORD", "Legend of the Red Dragon"});
    settings = quorvel(hubDir.path(), {"bbs", "add", "ABC", "Alpha BBS"}) + "local_port = " + localPort + "\n";
    auto p = BackgroundProcess::start({QUORVEL_BIN, "-d", hubDir.path(), "serve"});
    EXPECT_TRUE(p.ok()) << p.error().message();
    if (!p.ok()) return;
    hub = std::move(*p);
    EXPECT_TRUE(hub->waitForLine("listening on").ok());
  }

  // Runs check on the settings text; its output, and the status in *status.
  std::string check(const std::string& text, int* status) {
    std::string ini = connectorDir.write("quorvel-connector.ini", text, 0600);
    test_support::RunResult r = test_support::run({CONNECTOR_BIN, "check", ini});
    *status = r.status.code;
    return r.out + r.err;
  }

  std::string hubAddress() const { return "127.0.0.1:" + port; }
  std::string fingerprint() { return ssh::Key::parsePrivate(hubDir.read("host_ed25519"))->fingerprint(); }

  test_support::TempDir tools;
  test_support::FakeProgram jsexec{tools.path(), "jsexec"};
  test_support::TempDir hubDir;
  test_support::TempDir connectorDir;
  std::string port;
  std::string localPort = test_support::freePort();
  std::string settings;
  std::unique_ptr<BackgroundProcess> hub;
};

TEST(Check, GoodSetUpShowsTheNewKeyAndTheLoginAndWritesNothing) {
  hubSetUp s;
  int status = -1;
  std::string out = s.check(s.settings, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("problem"), std::string::npos) << out;
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;
  EXPECT_NE(out.find("ok      hub key " + s.fingerprint() + ": new; compare this fingerprint"), std::string::npos) << out;
  EXPECT_NE(out.find("ok      login accepted (user "), std::string::npos) << out;
  EXPECT_NE(out.find("ok      RLogin listener 127.0.0.1:" + s.localPort + ": free"), std::string::npos) << out;
  // The key is trusted by the connector's first real connection, not by the check.
  EXPECT_FALSE(s.connectorDir.exists("quorvel_known_hosts"));

  // Once trusted, the check says so; beside the running connector its port is no problem.
  s.connectorDir.write("quorvel_known_hosts", knownHostsLine(s.hubAddress(), s.hubDir.read("host_ed25519")), 0600);
  auto running = BackgroundProcess::start({CONNECTOR_BIN, s.connectorDir.file("quorvel-connector.ini")});
  ASSERT_TRUE(running.ok());
  ASSERT_TRUE((*running)->waitForLine("listening on").ok());
  out = s.check(s.settings, &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("ok      hub key " + s.fingerprint() + ": the key trusted in"), std::string::npos) << out;
  EXPECT_NE(out.find(": held by the running connector (process " + std::to_string((*running)->pid()) + ")"),
            std::string::npos)
      << out;
}

// Each broken set-up gets its problem line, and the check then exits with 1.
TEST(Check, BrokenSetUpsGetTheirProblemLine) {
  const std::string otherKey = *ssh::Key::generateEd25519("another hub");
  const std::string refused = "problem login refused: wrong password or BBS disabled \u2014 ask the hub's operator\n";
  // A listener that takes the RLogin listener's port.
  std::unique_ptr<net::TcpListener> taken;
  // A server that closes every connection at once, as a hub does for an address under penalty.
  std::unique_ptr<net::TcpListener> closing = net::TcpListener::listen("127.0.0.1:0").value();
  std::thread closer([&closing] {
    while (true) {
      auto c = closing->accept();
      if (!c.ok()) return;
    }
  });
  struct brokenCase {
    std::string name;
    std::function<std::string(hubSetUp&)> breakIt;  // returns the settings text to check
    std::string line;                               // in the problem line
  };
  std::vector<brokenCase> cases = {
      {"wrong password", [](hubSetUp& s) { return s.settings + "ssh_password = not-the-password\n"; }, refused},
      {"disabled BBS",
       [](hubSetUp& s) {
         quorvel(s.hubDir.path(), {"bbs", "disable", "ABC"});
         return s.settings;
       },
       refused},
      {"changed hub key",
       [&otherKey](hubSetUp& s) {
         s.connectorDir.write("quorvel_known_hosts", knownHostsLine(s.hubAddress(), otherKey), 0600);
         return s.settings;
       },
       ": NOT the key trusted for 127.0.0.1:"},
      {"RLogin listener's port taken",
       [&taken](hubSetUp& s) {
         taken = net::TcpListener::listen("127.0.0.1:" + s.localPort).value();
         return s.settings;
       },
       fmt::format("(process {}) listens on port", ::getpid())},
      {"password missing", [](hubSetUp& s) { return s.settings + "ssh_password =\n"; },
       ": missing ssh_password \u2014 paste the settings that the hub's operator sent, whole"},
      {"local_port not a port", [](hubSetUp& s) { return s.settings + "local_port = 99999\n"; },
       "local_port \"99999\" is not a port number (1 to 65535)"},
      {"rlogin_port not a port", [](hubSetUp& s) { return s.settings + "rlogin_port = 5l3\n"; },
       "rlogin_port \"5l3\" is not a port number"},
      {"no hub at the port",
       [](hubSetUp& s) { return s.settings + "ssh_port = " + test_support::freePort() + "\n"; },
       "\u2014 check ssh_host and ssh_port against the settings that the hub's operator sent"},
      {"hub closes before its greeting",
       [&closing](hubSetUp& s) {
         return s.settings + "ssh_port = " + closing->address().substr(closing->address().rfind(':') + 1) + "\n";
       },
       "problem the hub closed the connection before its greeting: it may be refusing this address after failed "
       "logins"},
  };
  for (const brokenCase& bc : cases) {
    SCOPED_TRACE(bc.name);
    hubSetUp s;
    int status = -1;
    std::string out = s.check(bc.breakIt(s), &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find(bc.line), std::string::npos) << out;
    if (bc.line.find("problem login") != std::string::npos || bc.name == "changed hub key") {
      EXPECT_EQ(out.find("login accepted"), std::string::npos) << out;
    }
    taken.reset();
  }
  closing->close();
  closer.join();
}

// Run once as root, the connector would leave the hub's key as root's private file in the service
// account's folder: it refuses, and check shows such a file as a problem.
TEST(Check, RootAndTheServiceAccountsFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give a folder to another account";
  struct passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  hubSetUp s;
  std::string ini = s.connectorDir.write("quorvel-connector.ini", s.settings, 0644);
  ASSERT_EQ(::chown(s.connectorDir.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);

  test_support::RunResult r = test_support::run({CONNECTOR_BIN, ini}, {.timeout = 10'000ms});
  EXPECT_EQ(r.status.code, 1);
  EXPECT_NE(r.err.find("belongs to nobody: as root this would leave files there that the service cannot read; run "
                       "it as nobody, e.g. sudo -u nobody quorvel-connector " + ini),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(s.connectorDir.exists("quorvel_known_hosts"));

  // The file such a run left behind.
  s.connectorDir.write("quorvel_known_hosts", knownHostsLine(s.hubAddress(), s.hubDir.read("host_ed25519")), 0600);
  r = test_support::run({CONNECTOR_BIN, "check", ini});
  EXPECT_EQ(r.status.code, 1) << r.out;
  EXPECT_NE(r.out.find("problem trusted keys " + s.connectorDir.file("quorvel_known_hosts") +
                       ": the service runs as nobody"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("nobody cannot read it (it belongs to root, mode 0600) \u2014 sudo chown nobody " +
                       s.connectorDir.file("quorvel_known_hosts")),
            std::string::npos)
      << r.out;
  ASSERT_EQ(::chown(s.connectorDir.path().c_str(), 0, 0), 0);
}

}  // namespace
