#include "src/hub/session/accounts.h"

#include <gtest/gtest.h>

#include "src/hub/session/child_process.h"
#include "src/hub/session/server.h"
#include "tests/support/fake_program.h"
#include "tests/support/streams.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait.h"

namespace hub::session {
namespace {

using namespace std::chrono_literals;
using test_support::FakeProgram;
using test_support::TempDir;

TEST(LastLines, Table) {
  struct Case {
    std::string text;
    size_t n;
    std::string want;
  } cases[] = {
      {"", 3, ""},
      {"  \r\n\t", 3, ""},
      {"one", 3, "one"},
      {"one\ntwo\n", 3, "one | two"},
      {"1\n2\n3\n4\n5\n", 3, "3 | 4 | 5"},
      {"a\r\nb\r\nc\r\n", 3, "a\r | b\r | c"},
      {"\n\nx\n\n", 3, "x"},
      {"a\n\nb", 3, "a |  | b"},
      {"a\nb", 1, "b"},
  };
  for (const Case& c : cases) EXPECT_EQ(lastLines(c.text, c.n), c.want) << c.text;
}

TEST(OKLine, Table) {
  struct Case {
    std::string out;
    bool ok;
  } cases[] = {
      {"OK 12", true},
      {"OK 12\n", true},
      {"starting\r\nOK 7\r\n", true},
      {"a\nb\nOK \n", true},
      {"it is OK 5", false},
      {"OK", false},
      {"OK\n", false},
      {"OK5", false},
      {"ok 5", false},
      {" OK 5", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(hasOKLine(c.out), c.ok) << c.out;
}

TEST(ChildProcess, CombinedOutputAndExitStatus) {
  ChildRun run = runChild("/bin/sh", {"-c", "echo one; echo two >&2; echo three; exit 3"}, std::nullopt, 5s);
  EXPECT_EQ(run.output, "one\ntwo\nthree\n");
  ASSERT_TRUE(run.err);
  EXPECT_EQ(run.err.message(), "exit status 3");

  run = runChild("sh", {"-c", "printf '%s|' \"$0\" \"$@\"", "a b", "", "$HOME;x"}, std::nullopt, 5s);
  EXPECT_FALSE(run.err) << run.err.message();
  EXPECT_EQ(run.output, "a b||$HOME;x|");  // arguments arrive as given, never through a shell
}

TEST(ChildProcess, StandardInput) {
  ChildRun run = runChild("cat", {}, std::string("secret\n"), 5s);
  EXPECT_FALSE(run.err);
  EXPECT_EQ(run.output, "secret\n");
  run = runChild("cat", {}, std::nullopt, 5s);  // no standard input: end of input at once
  EXPECT_FALSE(run.err);
  EXPECT_EQ(run.output, "");
}

TEST(ChildProcess, StartErrors) {
  ChildRun run = runChild("/nonexistent/jsexec", {}, std::nullopt, 5s);
  EXPECT_EQ(run.err.message(), "cannot start \"/nonexistent/jsexec\": no such file or directory");
  EXPECT_FALSE(run.started);
  run = runChild("quorvel-no-such-program", {}, std::nullopt, 5s);
  EXPECT_EQ(run.err.message(), "cannot start \"quorvel-no-such-program\": no program of that name on the search path (PATH)");
  // A Windows path on Linux is a bare name to exec: looked up on the search path.
  run = runChild("C:\\sbbs\\exec\\jsexec.exe", {}, std::nullopt, 5s);
  EXPECT_EQ(run.err.message(),
            "cannot start \"C:\\sbbs\\exec\\jsexec.exe\": no program of that name on the search path (PATH)");
  run = runChild("", {}, std::nullopt, 5s);
  EXPECT_EQ(run.err.message(), "no program is set");
  TempDir dir;
  test_support::writeFile(dir.file("plain"), "not a program", 0644);
  run = runChild(dir.file("plain"), {}, std::nullopt, 5s);
  EXPECT_EQ(run.err.message(), "cannot start \"" + dir.file("plain") + "\": permission denied");
  EXPECT_FALSE(run.started);
  run = runChild("true", {}, std::nullopt, 5s);
  EXPECT_TRUE(run.started);
}

TEST(ChildProcess, KilledAtTheLimitWithWhatItStarted) {
  TempDir dir;
  FakeProgram fake(dir.path(), "slow");
  fake.hang("hanging\n");
  auto start = std::chrono::steady_clock::now();
  ChildRun run = runChild(fake.path(), {}, std::nullopt, 1s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(run.err.message(), "signal: killed");
  EXPECT_EQ(run.output, "hanging\n");
  ASSERT_EQ(fake.calls().size(), 1u);
  pid_t grandchild = fake.calls()[0].grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(test_support::waitUntil([&] { return !test_support::processRunning(grandchild); }, 1s));
}

TEST(ChildProcess, InheritsNoOtherDescriptors) {
  test_support::StreamPair pair = test_support::streamPair();  // sockets the child must not see
  ChildRun run = runChild("/bin/sh", {"-c", "ls /proc/$$/fd"}, std::nullopt, 5s);
  EXPECT_FALSE(run.err);
  EXPECT_EQ(run.output, "0\n1\n2\n");
}

// ensureUser against fake jsexec and kestrine programs.
struct EnsureUser : ::testing::Test {
  TempDir dir;
  FakeProgram jsexec{dir.path(), "jsexec"};
  FakeProgram kestrine{dir.path(), "kestrine"};
  Timing timing = [] {
    Timing t;
    t.accountLimit = 2s;
    return t;
  }();
  server srv{store::Store(dir.path()), timing};
  store::Hub hub = store::defaultHub();
  store::Player player;

  EnsureUser() {
    hub.Settings.JSExec = jsexec.path();
    hub.Settings.SBBSCtrl = "/sbbs/ctrl";
    hub.Settings.Kestrine = kestrine.path();
    hub.Settings.KestrineDir = "/var/kestrine";
    player.Alias = "Bob (ABC)";
    player.BackendPass = "abcdefghjkmnpqrs";
  }
};

TEST_F(EnsureUser, SynchronetArguments) {
  jsexec.respond("loading\r\nOK 12\r\n");
  EXPECT_FALSE(srv.ensureUser(hub, player));
  std::vector<test_support::FakeProgram::Call> calls = jsexec.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args,
            (std::vector<std::string>{"-c", "/sbbs/ctrl", "-n", dir.file("mkuser.js"), "Bob (ABC)", "Quorvel player"}));
  // The password goes on standard input only: a command line is open to every user of the machine.
  EXPECT_EQ(calls[0].input, "abcdefghjkmnpqrs\n");
  for (const std::string& a : calls[0].args) EXPECT_EQ(a.find(player.BackendPass), std::string::npos);
  EXPECT_TRUE(kestrine.calls().empty());

  hub.Settings.NewUserComment = "";
  hub.Settings.DoorBBS = "Kestrine";  // only exactly "kestrine" selects the other program
  EXPECT_FALSE(srv.ensureUser(hub, player));
  ASSERT_EQ(jsexec.calls().size(), 2u);
  EXPECT_EQ(jsexec.calls()[1].args.back(), "");  // an empty comment is passed as an empty argument
  EXPECT_EQ(jsexec.calls()[1].args.size(), 6u);
}

TEST_F(EnsureUser, KestrineGetsThePasswordOnStandardInput) {
  hub.Settings.DoorBBS = "kestrine";
  hub.Settings.KestrineDir = "";
  kestrine.respond("OK created\n");
  EXPECT_FALSE(srv.ensureUser(hub, player));
  ASSERT_EQ(kestrine.calls().size(), 1u);
  std::vector<std::string> args = kestrine.calls()[0].args;
  EXPECT_EQ(args, (std::vector<std::string>{"user", "ensure", "Bob (ABC)", "-d", ""}));
  for (const std::string& a : args) EXPECT_EQ(a.find(player.BackendPass), std::string::npos);
  EXPECT_EQ(kestrine.calls()[0].input, "abcdefghjkmnpqrs\n");
  EXPECT_TRUE(jsexec.calls().empty());
}

TEST_F(EnsureUser, KestrineFromThePath) {
  hub.Settings.DoorBBS = "kestrine";
  hub.Settings.Kestrine = "";
  kestrine.respond("OK\n");  // no "OK " line
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir.path() + ":" + oldPath).c_str(), 1);
  base::Error err = srv.ensureUser(hub, player);
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "no OK from kestrine user ensure: OK");
  EXPECT_EQ(kestrine.calls().size(), 1u);
}

TEST_F(EnsureUser, Failures) {
  // Exit status 0 and no "OK " line: the last three lines.
  jsexec.respond("1\n2\n3\n4\nERR new_user failed: -1\n\n");
  base::Error err = srv.ensureUser(hub, player);
  EXPECT_EQ(err.message(), "no OK from mkuser.js: 3 | 4 | ERR new_user failed: -1");

  // An error status and no "OK " line: the run's error.
  jsexec.respond("ERR usage: mkuser.js alias [comment] < password\n", 1);
  err = srv.ensureUser(hub, player);
  EXPECT_EQ(err.message(), "exit status 1: ERR usage: mkuser.js alias [comment] < password");

  // An error status with an "OK " line is success.
  jsexec.respond("OK 3\nwarning\n", 1);
  EXPECT_FALSE(srv.ensureUser(hub, player));

  // Nothing printed.
  jsexec.respond("", 1);
  err = srv.ensureUser(hub, player);
  EXPECT_EQ(err.message(), "exit status 1: ");

  // A program that cannot start: one sentence, which program and why, with no output part.
  hub.Settings.JSExec = dir.file("missing");
  err = srv.ensureUser(hub, player);
  EXPECT_EQ(err.message(), "cannot start \"" + dir.file("missing") + "\": no such file or directory");
  hub.Settings.JSExec = "C:\\sbbs\\exec\\jsexec.exe";
  err = srv.ensureUser(hub, player);
  EXPECT_EQ(err.message(),
            "cannot start \"C:\\sbbs\\exec\\jsexec.exe\": no program of that name on the search path (PATH)");
}

TEST_F(EnsureUser, HangingProgramKilledAtTheLimit) {
  srv.timing.accountLimit = 1s;
  jsexec.hang("hanging\n");
  auto start = std::chrono::steady_clock::now();
  base::Error err = srv.ensureUser(hub, player);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(err.message(), "did not finish within 1 s: hanging");
  ASSERT_EQ(jsexec.calls().size(), 1u);
  pid_t grandchild = jsexec.calls()[0].grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(test_support::waitUntil([&] { return !test_support::processRunning(grandchild); }, 1s));
}

}  // namespace
}  // namespace hub::session
