/*
 * Runs the connector's program as a child process and compares its exit status, standard output
 * and standard error with expected texts. A table drives the command words; further tests cover
 * start-up failures, the form of lines meant for the journal, and an install where systemd is not
 * running. Tests that need settings write them to a temporary folder of their own, and a relative
 * path in the arguments resolves there when that folder is passed as the child's working folder.
 * The usage text is checked both through the program and by a direct call, against one constant.
 */
#include "src/connector/command_line.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "src/base/version.h"
#include "src/net/tcp.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using test_support::RunOptions;

// Linux's words; Windows keeps its seven lines (tests/windows).
const std::string kUsage =
    std::string("quorvel-connector ") + base::kVersion + "\n"
    "\n"
    "  quorvel-connector [path/to/quorvel-connector.ini]   run in this terminal\n"
    "  quorvel-connector check [ini]                      test the settings, the hub and the login\n"
    "  quorvel-connector service install [ini]            systemd: install the service\n"
    "  quorvel-connector service remove|start|stop        systemd: manage the service\n"
    "\n"
    "With no ini path, quorvel-connector.ini next to the program is used\n"
    "(/etc/quorvel-connector/quorvel-connector.ini for /usr/bin/quorvel-connector).\n";

const std::string kNotInstalled = "quorvel-connector: the service quorvel-connector is not installed\n";

// Just the four required keys. It must end with a line feed, because tests append further lines to
// it.
const std::string kSettings = "system_tag = abc\nssh_username = u\nssh_password = p\nssh_host = 127.0.0.1\n";

// Everything of a log line after its "YYYY/MM/DD HH:MM:SS " prefix.
std::string withoutPrefix(const std::string& line) { return line.size() >= 20 ? line.substr(20) : line; }

TEST(CommandLineTest, WordsAndTheirOutput) {
  test_support::TempDir dir;
  dir.write("hub.ini", kSettings);
  // Leaves out ssh_host alone: with two keys missing, their order in the message would not be
  // fixed and no exact text could be expected.
  dir.write("broken.ini", "system_tag = abc\nssh_username = u\nssh_password = p\n");
  // 51x begins with digits, so a reader that stopped at the first other character would take it
  // for port 51.
  dir.write("badport.ini", kSettings + "rlogin_port = 51x\n");
  // Both streams are compared whole, so a row also proves that nothing was written to the other
  // stream.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string out, err;
    int status;
  };
  // The folder must exist before this table, since some rows build their expected text from its
  // path. The folder sub is never made: ./sub/../broken.ini can only be found if the path is
  // shortened as text before the file is opened.
  const Case cases[] = {
      {"-h", {"-h"}, kUsage, "", 0},
      {"help", {"help", "ignored"}, kUsage, "", 0},
      {"--help", {"--help"}, kUsage, "", 0},
      {"-v", {"-v"}, std::string("quorvel-connector ") + base::kVersion + "\n", "", 0},
      {"version", {"version"}, std::string("quorvel-connector ") + base::kVersion + "\n", "", 0},
      {"--version", {"--version"}, std::string("quorvel-connector ") + base::kVersion + "\n", "", 0},
      {"check takes one settings file", {"check", "a.ini", "b.ini"}, "",
       "quorvel-connector: usage: quorvel-connector check [ini]\n", 1},
      {"check of a missing file", {"check", "nothing.ini"},
       "problem open nothing.ini: no such file or directory \u2014 paste the settings that the hub's operator sent "
       "into nothing.ini\n",
       "", 1},
      {"service alone", {"service"}, "",
       "quorvel-connector: usage: quorvel-connector service install [ini] | remove | start | stop\n", 1},
      {"unknown service command", {"service", "restart"}, "",
       "quorvel-connector: unknown service command \"restart\"\n", 1},
      {"service command words are exact", {"service", "Install"}, "",
       "quorvel-connector: unknown service command \"Install\"\n", 1},
      {"install with no file", {"service", "install", "nothing.ini"}, "",
       "quorvel-connector: open " + dir.file("nothing.ini") + ": no such file or directory\n", 1},
      {"install with a broken file names the absolute path", {"service", "install", "./sub/../broken.ini"}, "",
       "quorvel-connector: " + dir.file("broken.ini") + ": missing ssh_host\n", 1},
      {"install checks rlogin_port", {"service", "install", "badport.ini"}, "",
       "quorvel-connector: " + dir.file("badport.ini") + ": rlogin_port \"51x\" is not a port number (0 to 65535)\n", 1},
      // No systemd unit of the connector on a test machine.
      {"remove", {"service", "remove"}, "", kNotInstalled, 1},
      {"start", {"service", "start", "x"}, "", kNotInstalled, 1},
      {"stop", {"service", "stop"}, "", kNotInstalled, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = {CONNECTOR_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunOptions opts;
    // Without this, nothing.ini and the other bare names would be looked up wherever the tests
    // were started.
    opts.cwd = dir.path();
    test_support::RunResult r = test_support::run(argv, opts);
    // EXPECT rather than ASSERT, so a wrong row shows all its differences and the rows after it
    // still run.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.status.code, c.status);
  }
}

TEST(CommandLineTest, SettingsAndListenErrorsAreFatalLogLines) {
  test_support::TempDir dir;
  // Any other first word is a settings path, also one that begins with "-".
  test_support::RunResult dash = test_support::run({CONNECTOR_BIN, "-x"}, RunOptions{.cwd = dir.path()});
  EXPECT_EQ(dash.status.code, 1);
  EXPECT_EQ(dash.out, "");
  // Only the date and time vary between runs; once these 20 characters are cut off, the rest can
  // be compared exactly.
  EXPECT_EQ(withoutPrefix(dash.err), "open -x: no such file or directory\n");

  // No argument: the file beside the program (not there in the build folder).
  std::string exe = CONNECTOR_BIN;
  test_support::RunResult none = test_support::run({CONNECTOR_BIN});
  EXPECT_EQ(none.status.code, 1);
  // Holds only if CONNECTOR_BIN is the full path that the program finds for itself: /b/connector
  // gives /b/quorvel-connector.ini.
  EXPECT_EQ(withoutPrefix(none.err),
            "open " + exe.substr(0, exe.rfind('/')) + "/quorvel-connector.ini: no such file or directory\n");

  // The local port is taken.
  auto taken = net::TcpListener::listen("127.0.0.1:0");
  // Port 0 lets the system pick a free port, and the listener stays open to the end of the test,
  // so the program cannot get that port. ASSERT, because the next line uses the listener.
  ASSERT_TRUE(taken.ok());
  std::string port = (*taken)->address().substr((*taken)->address().rfind(':') + 1);
  std::string ini = dir.write("hub.ini", kSettings + "local_port = " + port + "\n");
  test_support::RunResult busy = test_support::run({CONNECTOR_BIN, ini});
  EXPECT_EQ(busy.status.code, 1);
  // The wording of the system's error is left open; the message must name the port, and the
  // program must not claim to be listening.
  EXPECT_NE(busy.err.find(port), std::string::npos) << busy.err;
  EXPECT_EQ(busy.err.find("listening on"), std::string::npos) << busy.err;

  // A bad rlogin_port stops it at start-up rather than turning every player away later.
  for (const char* bad : {"70000", "-1", "51x", "0x10"}) {
    // 70000 is above the range and -1 below it; 51x and 0x10 start with a digit but are not plain
    // decimal numbers.
    std::string badIni = dir.write("bad.ini", kSettings + "rlogin_port = " + bad + "\n");
    test_support::RunResult r = test_support::run({CONNECTOR_BIN, badIni});
    EXPECT_EQ(r.status.code, 1) << bad;
    EXPECT_EQ(withoutPrefix(r.err), badIni + ": rlogin_port \"" + bad + "\" is not a port number (0 to 65535)\n");
  }
}

// When standard error is the journal (JOURNAL_STREAM names its device and inode), lines go without
// the date and time, which the journal adds itself, and a fatal line carries the error priority.
// A JOURNAL_STREAM that names another stream (inherited, with standard error sent elsewhere) changes
// nothing.
TEST(CommandLineTest, LinesForTheJournal) {
  test_support::TempDir dir;
  std::string log = dir.file("stderr.txt");
  // The second sh in the arguments becomes $0, so $1 is the log file, $2 the suffix, $3 the
  // program and $4 its settings path. Standard error is redirected first, which creates the file
  // that stat then reads. The last exec keeps that same open file for the program.
  std::string script =
      "exec 2>\"$1\"; export JOURNAL_STREAM=\"$(stat -c %d:%i \"$1\")$2\"; exec \"$3\" \"$4\"";
  // An empty suffix names the real stream. With 9, inode 1234 turns into 12349, which is a
  // different stream.
  for (const char* suffix : {"", "9"}) {
    test_support::RunResult r =
        test_support::run({"sh", "-c", script, "sh", log, suffix, CONNECTOR_BIN, dir.file("none.ini")});
    EXPECT_EQ(r.status.code, 1);
    std::string want = "<3>open " + dir.file("none.ini") + ": no such file or directory\n";
    if (*suffix == '\0') {
      EXPECT_EQ(test_support::readFile(log), want);
    } else {
      // The redirection empties the file in each round, so it holds this run's line alone. The
      // expected text drops the three characters <3>, as a line outside the journal has the date
      // and no priority.
      EXPECT_EQ(withoutPrefix(test_support::readFile(log)), want.substr(3));
    }
  }
}

// Without systemd (a container, a test machine) install says so and prints the unit to install by hand.
TEST(CommandLineTest, InstallWithoutSystemdPrintsTheUnit) {
  // Keeps the test from changing the services of a machine that does run systemd.
  if (std::filesystem::exists("/run/systemd/system")) GTEST_SKIP() << "systemd runs here: install would install";
  test_support::TempDir dir;
  dir.write("hub.ini", kSettings);
  test_support::RunResult r = test_support::run({CONNECTOR_BIN, "service", "install", "hub.ini"}, RunOptions{.cwd = dir.path()});
  EXPECT_EQ(r.status.code, 0) << r.err;
  // A search backwards from position 0 can only match at the start, so this text must open the
  // output.
  EXPECT_EQ(r.out.rfind("systemd is not running here; to run quorvel-connector as a service, save this as "
                        "/etc/systemd/system/quorvel-connector.service:\n", 0), 0u) << r.out;
  // The unit needs absolute paths although hub.ini was given as a relative one. The line feeds on
  // both sides make the match a whole line.
  std::string exe = std::filesystem::absolute(CONNECTOR_BIN).lexically_normal().string();
  EXPECT_NE(r.out.find("\nExecStart=" + exe + " " + dir.file("hub.ini") + "\n"), std::string::npos) << r.out;
}

TEST(CommandLineTest, UsageTextIsTheSameInProcess) { EXPECT_EQ(connector::usageText(), kUsage); }

}  // namespace
