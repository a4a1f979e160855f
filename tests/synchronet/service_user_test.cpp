// The packaged hub's layout: the hub program run as a service user (nobody, whose group nogroup
// stands for the dedicated group of Synchronet's files) beside a Synchronet of the bundle owned by
// root, set up as the hub guide says (section 3, step 6: the account program's files given to the
// group, group-writable, the folders setgid). Only as root, where the test can be both users;
// skipped otherwise.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "src/base/letter_case.h"
#include "src/base/quote.h"
#include "src/hub/store/store.h"
#include "src/net/tcp.h"
#include "src/rlogin/handshake.h"
#include "src/ssh/client.h"
#include "tests/support/process.h"
#include "tests/support/real_synchronet.h"
#include "tests/support/streams.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_hub.h"

namespace hub::session {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kUser = "nobody";
constexpr const char* kGroup = "nogroup";

// The account program's files and folders on the bundle (the guide's table), from Synchronet's folder.
const std::vector<std::string> kFolders = {"data", "data/user", "ctrl", "node1"};
const std::vector<std::string> kFiles = {"data/user/user.tab", "data/user/name.dat", "data/mail.shd", "data/mail.sdt",
                                         "data/mail.sid",      "ctrl/node.dab",      "ctrl/dsts.ini", "node1/dsts.ini"};

struct ServiceUser : ::testing::Test {
  std::unique_ptr<test_support::RealSynchronet> sbbs;
  std::string sbbsDir;
  test_support::TempDir hubDir;
  std::unique_ptr<test_support::BackgroundProcess> hub;
  std::shared_ptr<ssh::ClientConnection> client;

  void SetUp() override {
    std::optional<std::string> bundle = test_support::RealSynchronet::bundle();
    if (!bundle) GTEST_SKIP() << test_support::RealSynchronet::kSkipped;
    if (::geteuid() != 0) GTEST_SKIP() << "runs the hub as another user: only as root";
    auto started = test_support::RealSynchronet::start(*bundle, 2);
    ASSERT_TRUE(started.ok()) << started.error().message();
    sbbs = std::move(*started);
    sbbsDir = std::filesystem::path(sbbs->ctrl()).parent_path().string();
    ASSERT_EQ(::chmod(sbbsDir.c_str(), 0755), 0);  // a test folder is its maker's alone
    share();
    // And Synchronet's own new files group-writable: umask = 007 in [UNIX] of sbbs.ini.
    std::string ini = test_support::readFile(sbbs->ctrl() + "/sbbs.ini");
    size_t at = ini.find("umask = 077");
    ASSERT_NE(at, std::string::npos);
    ASSERT_TRUE(test_support::writeFile(sbbs->ctrl() + "/sbbs.ini", ini.replace(at, 11, "umask = 007")));

    store::Hub h = test_support::testHub({.doorBBS = sbbs->address(),
                                          .jsexec = sbbs->jsexec(),
                                          .doors = {store::Door{"testdoor", "Test Door", "TESTDOOR", true, ""}}});
    h.Settings.Listen = "127.0.0.1:" + test_support::freePort();
    h.Settings.SBBSCtrl = sbbs->ctrl();
    h.Settings.PublicHost = "games.example.org";
    ASSERT_FALSE(store::Store::writeJSON(hubDir.path() + "/hub.json", h));
    sh({"chown", "-R", std::string(kUser) + ":" + kGroup, hubDir.path()});
    ASSERT_EQ(::chmod(hubDir.path().c_str(), 0700), 0);

    auto serving = test_support::BackgroundProcess::start(asUser({QUORVEL_BIN, "-d", hubDir.path(), "serve"}));
    ASSERT_TRUE(serving.ok()) << serving.error().message();
    hub = std::move(*serving);
    ASSERT_TRUE(hub->waitForLine("listening", 20s).ok());
    auto hostPort = net::splitHostPort(h.Settings.Listen);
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
    if (client) client->close();
    if (hub) hub->stop();
  }

  /// The guide's layout for a root-owned Synchronet: a group of its own for the list (again after
  /// root made files there).
  void share() {
    for (const std::string& f : kFolders) {
      sh({"chgrp", kGroup, sbbsDir + "/" + f});
      sh({"chmod", "g+rwxs", sbbsDir + "/" + f});
    }
    for (const std::string& f : kFiles) {
      if (!std::filesystem::exists(sbbsDir + "/" + f)) continue;
      sh({"chgrp", kGroup, sbbsDir + "/" + f});
      sh({"chmod", "g+rw", sbbsDir + "/" + f});
    }
  }

  static std::vector<std::string> asUser(std::vector<std::string> argv) {
    std::vector<std::string> out{"setpriv", std::string("--reuid=") + kUser, std::string("--regid=") + kGroup,
                                 "--init-groups", "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
  }

  static void sh(const std::vector<std::string>& argv) {
    test_support::RunResult r = test_support::run(argv);
    EXPECT_TRUE(!r.error && r.status.code == 0) << argv[0] << ": " << r.err;
  }

  std::string hubLog() {
    std::string all;
    for (const std::string& l : hub->lines()) all += l + "\n";
    return all;
  }

  /// quorvel check as the hub's user: its output.
  std::string check() {
    test_support::RunResult r = test_support::run(asUser({QUORVEL_BIN, "-d", hubDir.path(), "check"}));
    return r.out + r.err;
  }

  /// A player of BBS ABC who asks for the test door: what the hub sent until needle, or the error.
  base::Result<std::string> play(const std::string& name, std::string_view needle) {
    auto ch = client->openDirectTcpip("127.0.0.1", 513, "127.0.0.1", 40513);
    if (!ch.ok()) return ch.error();
    if (base::Error err = (*ch)->write(rlogin::Handshake{"pw", "[ABC]" + name, "testdoor", ""}.Bytes())) return err;
    auto got = test_support::readUntil(**ch, needle, 30s);
    (*ch)->close();
    return got;
  }

  /// Every account of the user base without a password, one "number alias" a line.
  std::string passwordless() {
    auto out = sbbs->js("load(\"sbbsdefs.js\");\nfor (var i = 1; i <= system.lastuser; i++) { var u = new User(i);\n"
                        "if (u.alias !== \"\" && !(u.settings & USER_DELETED) && u.security.password === \"\")\n"
                        "writeln(i + \" \" + u.alias); }\n");
    EXPECT_TRUE(out.ok());
    return out.ok() ? std::string(base::trimSpace(*out)) : "?";
  }

  /// "PASSWORD EXEMPTIONS" of alias's account, or "0".
  std::string account(const std::string& alias) {
    auto out = sbbs->js("var n = system.matchuser(\"" + alias + "\", false);\n"
                        "if (!n) writeln(0); else { var u = new User(n);\n"
                        "writeln(u.security.password + \" \" + u.security.exemptions); }\n");
    EXPECT_TRUE(out.ok());
    return out.ok() ? std::string(base::trimSpace(*out)) : "";
  }

  store::Player player(const std::string& key) {
    store::Store st(hubDir.path());
    auto ps = st.LoadPlayers();
    EXPECT_TRUE(ps.ok());
    return ps.ok() ? (*ps)[key] : store::Player{};
  }
};

// Set up as the guide says, check is clean about the account program's road and a new player
// reaches the door, with an account that has the hub's password and exemptions.
TEST_F(ServiceUser, ANewPlayerReachesTheDoor) {
  std::string report = check();
  EXPECT_NE(report.find("account files: nobody can write the"), std::string::npos) << report;
  EXPECT_EQ(report.find("problem  account files"), std::string::npos) << report;
  EXPECT_NE(report.find("account files: Synchronet runs as root; what either side makes stays writable"),
            std::string::npos)
      << report;
  ASSERT_TRUE(play("Carol", "TESTDOOR ready").ok());
  EXPECT_EQ(account("Carol (ABC)"), base::ascii::toUpper(player("[abc]carol").BackendPass) + " 559104");
  EXPECT_EQ(passwordless(), "");
}

// One file of the list not writable: check names it, a new player is told at once, and no account
// is left without the hub's password.
TEST_F(ServiceUser, AFileItCannotWrite) {
  ASSERT_TRUE(play("Carol", "TESTDOOR ready").ok());  // every file of the list is there now
  const std::string nodes = sbbsDir + "/ctrl/node.dab";  // root's, made by Synchronet
  sh({"chmod", "g-w", nodes});
  std::string report = check();
  EXPECT_NE(report.find("account files " + nodes + ": nobody cannot write it"), std::string::npos) << report;

  Clock::time_point began = Clock::now();
  auto got = play("Dave", "could not be set up");
  ASSERT_TRUE(got.ok()) << got.error().message() << "\n" << hubLog();
  EXPECT_LT(Clock::now() - began, 5s);
  EXPECT_EQ(account("Dave (ABC)"), "0");
  EXPECT_EQ(passwordless(), "");
  EXPECT_TRUE(hub->hasLine("ERR cannot write " + nodes)) << hubLog();
}

// An account that a killed run left half made (new_user without a password, and the mark it wrote
// before) is finished at the player's visit, under the player's own alias.
TEST_F(ServiceUser, AHalfMadeAccountIsFinished) {
  auto made = sbbs->js("var u = system.new_user(\"Hal (ABC)\"); writeln(u.number);");
  ASSERT_TRUE(made.ok());
  std::string ledger = sbbs->userFolder() + "/quorvel.tab";
  test_support::writeFile(ledger, test_support::readFile(ledger) + "mark\tHAL (ABC)\t" +
                                      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                         std::chrono::system_clock::now().time_since_epoch())
                                                         .count() -
                                                     5) +
                                      "\n");
  sh({"chgrp", kGroup, ledger});
  sh({"chmod", "g+rw", ledger});
  share();  // root's jsexec made the user base's files root's
  auto got = play("Hal", "TESTDOOR ready");
  ASSERT_TRUE(got.ok()) << got.error().message() << "\n" << hubLog();
  EXPECT_EQ(player("[abc]hal").Alias, "Hal (ABC)");
  EXPECT_EQ(account("Hal (ABC)"), base::ascii::toUpper(player("[abc]hal").BackendPass) + " 559104");
  EXPECT_EQ(passwordless(), "");
}

}  // namespace
}  // namespace hub::session
