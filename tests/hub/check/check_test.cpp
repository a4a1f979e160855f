// quorvel check against whole set-ups: a hub folder made by the commands, a door BBS's control
// files, a script runner and a listening RLogin socket in a temporary folder; the good set-up gets
// "ok" on every line, and each broken one its "problem" line with the fix. Then the same against
// the real Synchronet (skipped without QUORVEL_SYNCHRONET).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "src/hub/check/access.h"
#include "src/hub/check/check.h"
#include "src/hub/check/road.h"
#include "src/hub/cli/cli.h"
#include "src/net/tcp.h"
#include "tests/support/real_synchronet.h"
#include "tests/support/temp_dir.h"

namespace hub::check {
namespace {

namespace fs = std::filesystem;

// What one command left behind. The status stays -1 until the run has returned, so it cannot pass
// for a success.
struct Outcome {
  std::string out, err;
  int status = -1;
};

// Runs a command line inside the test process, with an empty environment and its output caught in
// strings. The folder goes in front: {"check"} becomes {"-d", dir, "check"}; words is taken by
// value because of that insertion.
Outcome quorvel(const std::string& dir, std::vector<std::string> words) {
  words.insert(words.begin(), {"-d", dir});
  std::ostringstream out, err;
  Outcome o;
  o.status = cli::run(words, cli::Env{}, out, err);
  o.out = out.str();
  o.err = err.str();
  return o;
}

// The report as the command would show it line by line; used as the failure message of most
// expectations here.
std::string text(const Report& r) {
  std::string out;
  for (const Line& l : r.lines()) out += lineText(l) + "\n";
  return out;
}

// The lines at level that hold piece.
int linesWith(const Report& r, Level level, const std::string& piece) {
  int n = 0;
  // Counts lines, not occurrences. The conditional binds weaker than the comparisons, so the whole
  // test yields 1 or 0. As lineText holds the fix too, piece may come from either half of the
  // line.
  for (const Line& l : r.lines()) n += l.level == level && lineText(l).find(piece) != std::string::npos ? 1 : 0;
  return n;
}

// A free port on 127.0.0.1 for the hub's listen setting (another hub on this machine may hold 2022).
int freePort() {
  // Port 0 lets the system choose. The listener closes when this returns, which frees the number
  // for its user; nothing reserves it in between.
  auto l = net::TcpListener::listen("127.0.0.1:0");
  if (!l.ok()) return 0;
  std::string a = (*l)->address();
  return std::atoi(a.substr(a.rfind(':') + 1).c_str());
}

// A hub set up as the hub guide says, in front of a door BBS that is only its files.
class CheckSetUp : public ::testing::Test {
 public:
  // Builds the good set-up from which the tests start; a test then breaks one thing in it. A
  // failed assertion in here keeps the test body from running.
  void SetUp() override {
    hub = root.file("hub");
    sbbs = root.file("sbbs");
    auto l = net::TcpListener::listen("127.0.0.1:0");
    ASSERT_TRUE(l.ok());
    // Kept in the fixture so that the port goes on listening during the test. Nothing here accepts
    // on it: a listening socket is all the check needs to see.
    rlogin = std::move(*l);
    std::string address = rlogin->address();
    port = address.substr(address.rfind(':') + 1);

    // Of the four nodes in the settings only node1 gets a folder, and the check still reports
    // four. The units folder stays empty, so no service file takes part unless a test writes one.
    for (const char* d : {"sbbs/ctrl/modopts.d", "sbbs/exec", "sbbs/data/user", "sbbs/node1", "units"}) {
      fs::create_directories(root.file(d));
    }
    root.write("sbbs/ctrl/sbbs.ini",
               "[Global]\n\tInterface = 127.0.0.1\n[BBS]\tTerminal Server\n\tAutoStart = true\n\tRLoginInterface =\n"
               "\tRLoginPort = " + port + "\n\tFirstNode = 1\n\tLastNode = 4\n\tMaxConcurrentConnections = 0\n"
               "\tOptions = XTRN_MINIMIZED | ALLOW_RLOGIN | NO_EVENTS\n");
    // The four node_dir entries agree with the node range in sbbs.ini; the count reported is 4,
    // not the lastnode of 250. The zeros for pwdays and expiration_days mean no forced password
    // change and no expiry, hence no warnings.
    root.write("sbbs/ctrl/main.ini",
               "name=My BBS\nlastnode=250\npwdays=0\n[node_dir]\n\t1=../node1/\n\t2=../node2/\n\t3=../node3/\n"
               "\t4=../node4/\n[dir]\n\tdata=../data/\n[newuser]\n\texpiration_days=0\n");
    // The settings are read in hex and in decimal. Their lowest bit marks a multi-user door:
    // 0x104005 and 1 both have it, while the 0x104004 of a case further down does not.
    root.write("sbbs/ctrl/xtrn.ini",
               "[sec:GAMES]\n\tname=Games\n[prog:GAMES:LORD]\n\tname=LORD\n\tars=\n\texecution_ars=\n\tsettings=0x104005\n"
               "[prog:GAMES:BRE]\n\tname=BRE\n\tars=\n\tsettings=1\n");
    // The include names a folder that is still empty, so the value here decides until a test puts
    // a file there.
    root.write("sbbs/ctrl/modopts.ini", "!include modopts.d/*.ini\n[logon]\n\trlogin_auto_xtrn = true\n");
    // A script stands in for jsexec and prints a version whatever it is asked; the mode lets the
    // check start it.
    root.write("sbbs/exec/jsexec", "#!/bin/sh\necho 'Synchronet 3.22a'\n", 0755);

    // The hub is made through the commands themselves, init first, so its files are what an
    // operator would have. The second door's program is given as "bre" and must still be matched
    // with BRE in xtrn.ini.
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"init"},
             {"set", "public_host", "hub.example.net"},
             {"set", "listen", "127.0.0.1:" + std::to_string(freePort())},
             {"set", "backend_rlogin", "127.0.0.1:" + port},
             {"set", "jsexec", sbbs + "/exec/jsexec"},
             {"set", "sbbs_ctrl", sbbs + "/ctrl"},
             {"set", "max_sessions_per_bbs", "2"},
             {"bbs", "add", "ABC", "Alpha"},
             {"bbs", "add", "XYZ", "Xylophone"},
             {"door", "add", "lord", "LORD", "Legend of the Red Dragon"},
             {"door", "add", "bre", "bre", "Barren Realms Elite"},
         }) {
      Outcome o = quorvel(hub, words);
      // Stops at the first command that fails and names it, instead of letting later ones fail for
      // the same cause.
      ASSERT_EQ(o.status, 0) << words[0] << ": " << o.err;
    }
  }

  // Opens the store anew for each call, so it sees what commands or tests have changed since. Unit
  // folder, host name and the systemd flag are fixed here, which keeps the machine's own out of
  // the result.
  Report check(bool systemd = true) {
    return checkHub(store::Store(hub), CheckOptions{{root.file("units")}, "testhost", systemd});
  }

  test_support::TempDir root;
  std::string hub, sbbs, port;
  std::unique_ptr<net::TcpListener> rlogin;
};

TEST_F(CheckSetUp, AGoodSetUpIsOkOnEveryLine) {
  Report r = check();
  // Both levels must be absent; the loop below then makes sure that the ok lines are really there
  // and not merely that nothing was complained of.
  EXPECT_EQ(r.count(Level::warning) + r.count(Level::problem), 0) << text(r);
  for (const char* item : {"hub.json: read, 2 BBSes, 2 doors", "players.json: none yet", "host key: SHA256:",
                           "public_host: hub.example.net", "jsexec: ", "Synchronet 3.22a",
                           "account files: ", "on, at 127.0.0.1:", "a socket listens there",
                           "nodes: 4 terminal nodes for at most 4 sessions", "door lord: prog:GAMES:LORD",
                           "door bre: prog:GAMES:BRE", "passwords: no forced", "doors start at logon",
                           "menu: 2 open doors"}) {
    EXPECT_EQ(linesWith(r, Level::ok, item), 1) << item << "\n" << text(r);
  }
  // The command: the same lines on standard output, status 0, and nothing written into the folders.
  auto stamp = [&] {
    // Path and size of everything under the root. The string is the same before and after when no
    // file was added, removed or changed in length.
    std::string s;
    for (const auto& e : fs::recursive_directory_iterator(root.path())) {
      s += e.path().string() + " " + std::to_string(fs::is_regular_file(e) ? fs::file_size(e) : 0) + "\n";
    }
    return s;
  };
  std::string before = stamp();
  Outcome o = quorvel(hub, {"check"});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_EQ(o.err, "");
  // The level is padded to nine columns, so "ok" is followed by seven spaces and "problem" by two.
  EXPECT_NE(o.out.find("ok       public_host: hub.example.net\n"), std::string::npos) << o.out;
  EXPECT_EQ(stamp(), before);
}

// One way to break the good set-up and the problem line it must lead to.
struct Broken {
  const char* name;
  // Runs after SetUp and before the check, with the fixture at hand to change files, settings or
  // the socket.
  std::function<void(CheckSetUp&)> breakIt;
  const char* what;  // a piece of the problem line
  const char* fix;   // a piece of its fix
  // Also through the command (whose host name and unit folders are the machine's, not the test's).
  bool command = true;
};

// A failed ASSERT in a helper leaves the helper only. The parameterized test therefore looks at
// HasFatalFailure() after breakIt.
void write(CheckSetUp& s, const std::string& name, const std::string& text) {
  ASSERT_TRUE(test_support::writeFile(s.sbbs + "/ctrl/" + name, text));
}
void hubSays(CheckSetUp& s, std::vector<std::string> words) {
  Outcome o = quorvel(s.hub, words);
  ASSERT_EQ(o.status, 0) << o.err;
}

// The user base made one that the hub's user cannot write. As root, whom modes do not stop, the
// hub folder goes to another account (nobody), so that the hub runs as that one.
void readOnlyUserBase(CheckSetUp& s) {
  if (geteuid() == 0) {
    // The iterator visits what is inside the folder but not the folder itself, which is why that
    // gets its own chown.
    for (const auto& e : fs::recursive_directory_iterator(s.hub)) ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(s.hub.c_str(), 65534, 65534), 0);
    // Root keeps the folder, and 0755 gives others no right to write, so the account that owns the
    // hub can look in but not change anything.
    ASSERT_EQ(::chmod((s.sbbs + "/data/user").c_str(), 0755), 0);
  } else {
    // The test's user owns the folder here, so the write bit has to go for the owner as well.
    ASSERT_EQ(::chmod((s.sbbs + "/data/user").c_str(), 0555), 0);
  }
}

// Each case starts from a fresh good set-up. It names a piece of the problem and a piece of the
// fix rather than whole lines, since these hold temporary paths and ports.
const Broken kBroken[] = {
    {"wrong_xtrn_code", [](CheckSetUp& s) { hubSays(s, {"door", "add", "tw", "NOSUCH", "Trade Wars"}); },
     "door tw: Synchronet has no external program with the internal code NOSUCH", "quorvel door remove tw"},
    {"rlogin_server_off",
     [](CheckSetUp& s) {
       // The port stays right, so the missing ALLOW_RLOGIN is the one thing wrong with the server.
       write(s, "sbbs.ini", "[Global]\nInterface = 127.0.0.1\n[BBS]\nRLoginPort = " + s.port + "\nOptions = ALLOW_SSH\n");
     },
     "Synchronet's RLogin server: off, ALLOW_RLOGIN is not in [BBS] Options of ctrl/sbbs.ini",
     "add ALLOW_RLOGIN to Options"},
    {"rlogin_server_on_another_port",
     [](CheckSetUp& s) {
       // Here the server is on but its port is 1, while backend_rlogin still points at the
       // listening socket: the two disagree although something answers there.
       write(s, "sbbs.ini", "[Global]\nInterface = 127.0.0.1\n[BBS]\nRLoginPort = 1\nOptions = ALLOW_RLOGIN\n");
     },
     "not at 127.0.0.1:", "quorvel set backend_rlogin"},
    {"host_file_stands_in", [](CheckSetUp& s) { write(s, "sbbs.testhost.ini", "[BBS]\nOptions = XTRN_MINIMIZED\n"); },
     "ALLOW_RLOGIN is not in [BBS] Options of ctrl/sbbs.testhost.ini", "restart sbbs", false},
    {"nothing_listens", [](CheckSetUp& s) { s.rlogin.reset(); }, "nothing listens there",
     "start Synchronet with its RLogin server"},
    {"user_base_not_writable", readOnlyUserBase, "/data/user/: ", "sudo "},
    // A file of the list that the hub's user cannot write, although its folder is fine.
    {"node_records_not_writable",
     [](CheckSetUp& s) {
       // Mode 0444 is enough for an ordinary user, who owns the file but may not write it.
       ASSERT_TRUE(test_support::writeFile(s.sbbs + "/ctrl/node.dab", "", 0444));
       if (geteuid() == 0) {
         for (const auto& e : fs::recursive_directory_iterator(s.hub)) ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
         ASSERT_EQ(::chown(s.hub.c_str(), 65534, 65534), 0);
         // As root the hub has been given to another account, which would fail at the folders
         // first. Opening them to all leaves the file as the obstacle.
         for (const char* d : {"/ctrl", "/data", "/data/user", "/node1"}) ASSERT_EQ(::chmod((s.sbbs + d).c_str(), 0777), 0);
       }
     },
     "/ctrl/node.dab: ", "sudo "},
    {"no_main_ini", [](CheckSetUp& s) { fs::remove(s.sbbs + "/ctrl/main.ini"); }, "no main.ini in it",
     "quorvel set sbbs_ctrl"},
    {"no_jsexec", [](CheckSetUp& s) { hubSays(s, {"set", "jsexec", s.sbbs + "/exec/missing"}); },
     "jsexec: cannot start", "quorvel set jsexec"},
    {"jsexec_without_answer",
     [](CheckSetUp& s) { ASSERT_TRUE(test_support::writeFile(s.sbbs + "/exec/jsexec", "#!/bin/sh\nexit 3\n", 0755)); },
     "did not answer as Synchronet's jsexec (exit status 3", "quorvel set jsexec and sbbs_ctrl"},
    {"jsexec_says_nothing",
     [](CheckSetUp& s) { ASSERT_TRUE(test_support::writeFile(s.sbbs + "/exec/jsexec", "#!/bin/sh\nexit 0\n", 0755)); },
     "did not answer as Synchronet's jsexec (no output)", "quorvel set jsexec and sbbs_ctrl"},
    {"placeholder_public_host", [](CheckSetUp& s) { hubSays(s, {"set", "public_host", "hub.example.com"}); },
     "public_host: still the placeholder hub.example.com", "quorvel set public_host"},
    {"no_control_folder", [](CheckSetUp& s) { hubSays(s, {"set", "sbbs_ctrl", s.sbbs + "/nothere"}); },
     "not found", "quorvel set sbbs_ctrl"},
    {"doors_do_not_start",
     [](CheckSetUp& s) {
       // The included file wins over the true in modopts.ini, so the problem and its fix must both
       // name this file and not the main one.
       ASSERT_TRUE(test_support::writeFile(s.sbbs + "/ctrl/modopts.d/logon.ini", "[logon]\nrlogin_auto_xtrn = false\n"));
     },
     "rlogin_auto_xtrn = false in [logon] of ctrl/modopts.d/logon.ini",
     "set rlogin_auto_xtrn = true in [logon] of ctrl/modopts.d/logon.ini"},
    {"single_user_door",
     [](CheckSetUp& s) { write(s, "xtrn.ini", "[prog:GAMES:LORD]\nsettings=0x104004\n[prog:GAMES:BRE]\nsettings=1\n"); },
     "door lord: prog:GAMES:LORD is not multi-user", "allow multiple concurrent users"},
    {"sandbox_shuts_the_user_base",
     [](CheckSetUp& s) {
       // ProtectSystem=strict leaves the service read-only but for the listed paths. The hub
       // folder alone is listed, and the sbbs folder lies beside it, so jsexec started by the
       // service could not write the account files.
       ASSERT_TRUE(test_support::writeFile(
           s.root.file("units/quorvel.service"),
           "[Service]\nExecStart=/usr/bin/quorvel -d " + s.hub + " serve\nUser=" + currentUser() +
               "\nProtectSystem=strict\nReadWritePaths=" + s.hub + "\n"));
     },
     "account files: the service's sandbox (ProtectSystem=strict) does not let jsexec write in", "ReadWritePaths=",
     false},
};

// GoogleTest finds this by its name and argument type and prints the case's name; without it a
// failure would show the struct's raw bytes.
void PrintTo(const Broken& b, std::ostream* os) { *os << b.name; }

// Joins the good set-up with a case from the table, so SetUp runs anew for each one.
class BrokenSetUp : public CheckSetUp, public ::testing::WithParamInterface<Broken> {};

TEST_P(BrokenSetUp, GetsItsProblemWithTheFix) {
  const Broken& b = GetParam();
  b.breakIt(*this);
  // The break itself did not succeed, so a check now would judge a set-up that is not the one
  // described.
  if (HasFatalFailure()) return;
  Report r = check();
  bool found = false;
  for (const Line& l : r.lines()) {
    // Looks in what alone, so a phrase that stands merely in some fix does not count as the
    // problem.
    if (l.level == Level::problem && l.what.find(b.what) != std::string::npos) {
      found = true;
      // Each line that matches must carry the fix. Other problem lines are let be, since one
      // breakage may upset several checks.
      EXPECT_NE(l.fix.find(b.fix), std::string::npos) << lineText(l);
    }
  }
  EXPECT_TRUE(found) << text(r);
  if (!b.command) return;
  Outcome o = quorvel(hub, {"check"});
  // One problem is enough for status 1; the report goes to standard output and the closing count
  // to standard error.
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find(" found\n"), std::string::npos) << o.err;
}

// The case names become part of the test names, so they must be unique and keep to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BrokenSetUp, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

// The unit's sandbox matters only where systemd runs the hub: in a container its lines would
// send the operator after a setting that does nothing.
TEST_F(CheckSetUp, TheSandboxOnlyWhereSystemdRuns) {
  ASSERT_TRUE(test_support::writeFile(root.file("units/quorvel.service"),
                                      "[Service]\nExecStart=/usr/bin/quorvel -d " + hub + " serve\nUser=" +
                                          currentUser() + "\nProtectSystem=strict\nReadWritePaths=" + hub + "\n"));
  // The same unit file gives one problem with the systemd flag set and none without it; nothing
  // else differs between the two calls.
  EXPECT_EQ(linesWith(check(true), Level::problem, "sandbox"), 1) << text(check(true));
  Report r = check(false);
  EXPECT_EQ(linesWith(r, Level::problem, "sandbox"), 0) << text(r);
  EXPECT_EQ(r.count(Level::problem), 0) << text(r);
}

TEST_F(CheckSetUp, WarningsLeaveTheStatusAtZero) {
  // node_dir now lists two nodes while sbbs.ini still says 1 to 4, and the count comes out as 2.
  // That is fewer than the 4 sessions of 2 BBSes with 2 each.
  write(*this, "main.ini",
        "pwdays=30\n[node_dir]\n1=../node1/\n2=../node2/\n[dir]\ndata=../data/\n[newuser]\nexpiration_days=90\n");
  // Both doors keep the multi-user bit, so the access rule on LORD is all there is to say about
  // them.
  write(*this, "xtrn.ini", "[prog:GAMES:LORD]\nars=LEVEL 60\nsettings=1\n[prog:GAMES:BRE]\nsettings=1\n");
  Report r = check();
  EXPECT_EQ(r.count(Level::problem), 0) << text(r);
  EXPECT_EQ(linesWith(r, Level::warning, "nodes: Synchronet has 2 terminal nodes, fewer than the 4 sessions"), 1)
      << text(r);
  EXPECT_EQ(linesWith(r, Level::warning, "every 30 days"), 1) << text(r);
  EXPECT_EQ(linesWith(r, Level::warning, "expire after 90 days"), 1) << text(r);
  EXPECT_EQ(linesWith(r, Level::warning, "asks for ars=LEVEL 60"), 1) << text(r);
  // Four kinds of warning and still status 0: a script that calls the command fails on problems
  // alone.
  EXPECT_EQ(quorvel(hub, {"check"}).status, 0);
}

// Every count in words, one of each: "1 BBS", "1 terminal node", "every day".
TEST_F(CheckSetUp, CountsOfOneAreSingular) {
  // Brings the numbers down to one: 1 BBS times 1 session needs 1 node, which is just what the
  // files below offer, so the nodes line stays ok.
  hubSays(*this, {"bbs", "remove", "XYZ"});
  hubSays(*this, {"door", "remove", "bre"});
  hubSays(*this, {"set", "max_sessions_per_bbs", "1"});
  // There is no [Global] section this time; the address is given in RLoginInterface itself.
  write(*this, "sbbs.ini",
        "[BBS]\nRLoginInterface = 127.0.0.1\nRLoginPort = " + port +
            "\nFirstNode = 1\nLastNode = 1\nOptions = ALLOW_RLOGIN\n");
  write(*this, "main.ini", "pwdays=1\n[node_dir]\n1=../node1/\n[dir]\ndata=../data/\n[newuser]\nexpiration_days=1\n");
  Report r = check();
  for (const char* item : {"hub.json: read, 1 BBS, 1 door", "nodes: 1 terminal node for at most 1 session (1 enabled BBS, 1 each)",
                           "menu: 1 open door, all on the menu"}) {
    EXPECT_EQ(linesWith(r, Level::ok, item), 1) << item << "\n" << text(r);
  }
  EXPECT_EQ(linesWith(r, Level::warning, "passwords: Synchronet forces a password change every day ("), 1) << text(r);
  EXPECT_EQ(linesWith(r, Level::warning, "new accounts expire after 1 day ("), 1) << text(r);

  // With 1 BBS times 2 sessions against 1 node the line turns into a warning, which mixes singular
  // and plural in one sentence.
  hubSays(*this, {"set", "max_sessions_per_bbs", "2"});
  EXPECT_EQ(linesWith(check(), Level::warning,
                      "nodes: Synchronet has 1 terminal node, fewer than the 2 sessions that 1 enabled BBS may open"),
            1);
}

// A door whose code is a terminal type (door add refuses one; an older hub.json may hold one) works
// from the menu only: a warning, with the way to a code of its own.
TEST_F(CheckSetUp, ADoorWhoseCodeIsATerminalTypeIsAWarning) {
  store::Store s(hub);
  // Goes past the command, which would refuse the code, and writes through the store. The empty
  // error returned by the callback lets the change be saved, and the assertion holds when
  // UpdateHub reports none.
  ASSERT_FALSE(s.UpdateHub([](store::Hub& h) {
    // BRE is a program that exists and is multi-user, so the door's code is the one thing to
    // remark on.
    h.Doors.push_back(store::Door{"vt100", "Vintage", "BRE", true});
    return base::Error();
  }));
  Report r = check();
  EXPECT_EQ(r.count(Level::problem), 0) << text(r);
  // Compared at full length because the fix is put together from the door's own code, program and
  // name, and an operator will copy the commands from it.
  ASSERT_EQ(linesWith(r, Level::warning,
                      "door vt100: the code is a terminal type, so a member BBS that sends it gets the menu, not this "
                      "door -> give the door another code: quorvel door remove vt100, then quorvel door add <code> BRE "
                      "\"Vintage\", and tell member BBSes the new code"),
            1)
      << text(r);
  EXPECT_EQ(r.count(Level::warning), 1) << text(r);
}

TEST_F(CheckSetUp, UnreadableFilesAreSaidAndTheRestGoesOn) {
  // Without these two files the check cannot tell about doors or the RLogin server's settings.
  // That is a warning rather than a problem, as nothing has been found to be wrong.
  fs::remove(sbbs + "/ctrl/xtrn.ini");
  fs::remove(sbbs + "/ctrl/sbbs.ini");
  Report r = check();
  EXPECT_EQ(linesWith(r, Level::warning, "xtrn.ini: cannot be read"), 1) << text(r);
  EXPECT_EQ(linesWith(r, Level::warning, "sbbs.ini: cannot be read"), 1) << text(r);
  EXPECT_EQ(linesWith(r, Level::ok, "doors start at logon"), 1) << text(r);
  // Needs no Synchronet file: the address comes from the hub's own backend_rlogin setting.
  EXPECT_EQ(linesWith(r, Level::ok, "a socket listens there"), 1) << text(r);
}

// The hub's own port: free, held by the folder's running server, or taken by another program, named
// with its process (here the test's stand-in RLogin socket, in this very program).
TEST_F(CheckSetUp, ListenPort) {
  std::string taken = "127.0.0.1:" + port;
  // The fixture's socket belongs to this process, so the line must give this program's name and
  // process number.
  const std::string holder = "hub_check_test (process " + std::to_string(::getpid()) + ") listens on port " + port;
  struct {
    std::string listen;
    bool serverRuns;
    Level level;
    std::string says;
  } cases[] = {
      {taken, true, Level::ok, "the running server holds it"},
      {taken, false, Level::problem, holder},
      {":" + port, false, Level::problem, holder},
      {"127.0.0.1:" + std::to_string(freePort()), false, Level::ok, "free"},
      {"nonsense", false, Level::problem, "is not [address]:port"},
  };
  for (const auto& c : cases) {
    // A new report for each case, so the one line counted below is this case's.
    Report r;
    checkListenPort(c.listen, c.serverRuns, r);
    ASSERT_EQ(r.lines().size(), 1u) << c.listen;
    EXPECT_EQ(r.lines()[0].level, c.level) << c.listen << ": " << text(r);
    EXPECT_NE(text(r).find(c.says), std::string::npos) << c.listen << ": " << text(r);
  }
}

TEST_F(CheckSetUp, AFolderWithoutAHub) {
  // The folder was never made. The command must still print a report with the problem in it and
  // end with status 1.
  Outcome o = quorvel(root.file("none"), {"check"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.out.find("problem  hub.json: "), std::string::npos) << o.out;
}

// The real Synchronet, started with as many nodes as the sum of the session limits (2 BBSes, 2
// each), and the hub pointed at it as the guide says.
TEST(RealSynchronetCheck, OkOnEveryLineThenEachBreakage) {
  std::optional<std::string> bundle = test_support::RealSynchronet::bundle();
  if (!bundle) GTEST_SKIP() << test_support::RealSynchronet::kSkipped;
  // Four nodes for 2 BBSes times 2 sessions: one less and the good set-up would get a warning.
  auto started = test_support::RealSynchronet::start(*bundle, 4);
  ASSERT_TRUE(started.ok()) << started.error().message();
  auto& bbs = **started;
  test_support::TempDir root;
  std::string hub = root.file("hub");
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"init"},
           {"set", "public_host", "games.example.org"},
           {"set", "listen", "127.0.0.1:" + std::to_string(freePort())},
           {"set", "backend_rlogin", bbs.address()},
           {"set", "jsexec", bbs.jsexec()},
           {"set", "sbbs_ctrl", bbs.ctrl()},
           {"set", "max_sessions_per_bbs", "2"},
           {"bbs", "add", "ABC", "Alpha"},
           {"bbs", "add", "XYZ", "Xylophone"},
           {"door", "add", "test", "TESTDOOR", "Test Door"},
           {"door", "add", "quick", "QUICKEND", "Quick End"},
       }) {
    ASSERT_EQ(quorvel(hub, words).status, 0) << words[0];
  }
  // The units folder is not created in this test, so no service file is found; the systemd flag
  // keeps its default.
  CheckOptions options{{root.file("units")}, ""};
  Report good = checkHub(store::Store(hub), options);
  EXPECT_EQ(good.count(Level::warning) + good.count(Level::problem), 0) << text(good);
  EXPECT_EQ(linesWith(good, Level::ok, "Synchronet 3.22a"), 1) << text(good);
  EXPECT_EQ(linesWith(good, Level::ok, "a socket listens there"), 1) << text(good);
  EXPECT_EQ(linesWith(good, Level::ok, "nodes: 4 terminal nodes for at most 4 sessions"), 1) << text(good);
  Outcome o = quorvel(hub, {"check"});
  EXPECT_EQ(o.status, 0) << o.out << o.err;

  // Asks for exactly one problem line with the piece. The steps below put their change right again
  // before the next one, so breakages do not pile up.
  auto problem = [&](const std::string& piece) {
    Report r = checkHub(store::Store(hub), options);
    EXPECT_EQ(linesWith(r, Level::problem, piece), 1) << piece << "\n" << text(r);
  };
  // A wrong XTRN code.
  ASSERT_EQ(quorvel(hub, {"door", "add", "tw", "NOSUCH", "Trade Wars"}).status, 0);
  problem("door tw: Synchronet has no external program with the internal code NOSUCH");
  ASSERT_EQ(quorvel(hub, {"door", "remove", "tw"}).status, 0);
  // The RLogin server elsewhere than backend_rlogin.
  ASSERT_EQ(quorvel(hub, {"set", "backend_rlogin", "127.0.0.1:1"}).status, 0);
  problem("not at 127.0.0.1:1 where backend_rlogin points");
  // The one wrong setting shows twice: it disagrees with Synchronet's files, and nothing listens
  // at the address it names.
  problem("door BBS at 127.0.0.1:1: nothing listens there");
  ASSERT_EQ(quorvel(hub, {"set", "backend_rlogin", bbs.address()}).status, 0);
  // The RLogin server switched off in its settings.
  std::string sbbsIni = bbs.ctrl() + "/sbbs.ini";
  // The whole text is kept, so the file can be put back as it was.
  std::string saved = test_support::readFile(sbbsIni);
  std::string off = saved;
  for (size_t at = off.find("ALLOW_RLOGIN"); at != std::string::npos; at = off.find("ALLOW_RLOGIN")) {
    // 12 is the length of ALLOW_RLOGIN. Putting another option name in its place keeps the list
    // well formed, and as that name does not contain the one searched for, the loop comes to an
    // end.
    off.replace(at, 12, "NO_QWK_EVENTS");
  }
  ASSERT_TRUE(test_support::writeFile(sbbsIni, off));
  problem("Synchronet's RLogin server: off");
  ASSERT_TRUE(test_support::writeFile(sbbsIni, saved));
  // A user base that the hub cannot write.
  std::string users = bbs.userFolder();
  // Holds the folder's present mode for the way back further down.
  struct stat st;
  ASSERT_EQ(::stat(users.c_str(), &st), 0);
  if (geteuid() == 0) {
    // Root is not stopped by modes, so the hub folder changes its owner instead and the user
    // folder is left as it is.
    for (const auto& e : fs::recursive_directory_iterator(hub)) ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(hub.c_str(), 65534, 65534), 0);
  } else {
    ASSERT_EQ(::chmod(users.c_str(), 0555), 0);
  }
  problem("/data/user/: ");
  if (geteuid() == 0) {
    // Back to root, so that the remaining steps do not meet this problem again.
    for (const auto& e : fs::recursive_directory_iterator(hub)) ASSERT_EQ(::chown(e.path().c_str(), 0, 0), 0);
    ASSERT_EQ(::chown(hub.c_str(), 0, 0), 0);
  } else {
    // The mask drops the file type that st_mode also holds and leaves the permission bits to
    // restore.
    ASSERT_EQ(::chmod(users.c_str(), st.st_mode & 07777), 0);
  }
  // No jsexec, and the placeholder.
  ASSERT_EQ(quorvel(hub, {"set", "jsexec", bbs.jsexec() + "-gone"}).status, 0);
  problem("jsexec: cannot start");
  // Restored before the placeholder is tried, so that last report is not clouded by the missing
  // jsexec.
  ASSERT_EQ(quorvel(hub, {"set", "jsexec", bbs.jsexec()}).status, 0);
  ASSERT_EQ(quorvel(hub, {"set", "public_host", "hub.example.com"}).status, 0);
  problem("public_host: still the placeholder");
}

}  // namespace
}  // namespace hub::check
