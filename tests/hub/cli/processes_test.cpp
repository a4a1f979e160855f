// The built quorvel program itself: its exit statuses and streams, and many processes changing
// one hub at the same time with every change kept.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/hub/cli/cli.h"
#include "tests/hub/cli/cli_fixture.h"

// Runs the built program as separate processes and checks what a caller sees: exit status,
// standard output and standard error. Child starts one process with its output going to two files,
// and its wait reaps the process and reads them back. Program adds a start-and-wait shortcut to
// the hub folder fixture. The concurrency test instead holds many Child objects, starting them all
// before it waits for the first, then loads the stored hub to count what survived.
extern char** environ;

namespace hub::cli {
namespace {

using clitest::HubFolder;
using clitest::Outcome;
using clitest::readFile;

// A started quorvel process whose standard output and error go to files.
class Child {
 public:
  Child(const std::string& outPrefix, const std::vector<std::string>& args, const std::optional<std::string>& dirEnv)
      : outPath_(outPrefix + ".out"), errPath_(outPrefix + ".err") {
    std::vector<std::string> argv{QUORVEL_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    // Pointers are taken only once argv has stopped growing; a reallocation would move the strings
    // and leave the pointers dangling. The environment below follows the same order.
    std::vector<char*> cargv;
    for (std::string& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      // Drops an inherited QUORVEL_DIR (12 characters with its equals sign), so the child sees the
      // variable only when dirEnv is given, whatever the developer's shell has set.
      if (std::strncmp(*e, "QUORVEL_DIR=", 12) != 0) env.emplace_back(*e);
    }
    if (dirEnv) env.push_back("QUORVEL_DIR=" + *dirEnv);
    std::vector<char*> cenv;
    for (std::string& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Truncation lets a prefix be used again by a later run, but children running at the same time
    // need different prefixes or they would overwrite each other's output.
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int rc = posix_spawn(&pid_, QUORVEL_BIN, &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error instead of setting errno, and leaves the pid unspecified on
    // failure; -1 tells wait and the destructor that there is nothing to reap.
    if (rc != 0) pid_ = -1;
  }

  /// Waits for the process and gathers what it printed.
  Outcome wait() {
    Outcome o;
    if (pid_ < 0) return o;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Forgets the pid once reaped, so the destructor does not wait again and a second call returns
    // a default Outcome.
    pid_ = -1;
    // A process ended by a signal has no exit status and is reported as -1, which no normal exit
    // can give.
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = readFile(outPath_);
    o.err = readFile(errPath_);
    return o;
  }

  // Blocks until the process ends, so a test that leaves early leaves no zombie or running child
  // behind.
  ~Child() {
    if (pid_ > 0) wait();
  }

 private:
  std::string outPath_, errPath_;
  pid_t pid_ = -1;
};

class Program : public HubFolder {
 protected:
  Outcome runProgram(const std::vector<std::string>& args, const std::optional<std::string>& dirEnv = std::nullopt) {
    return Child(dir + "-single", args, dirEnv).wait();
  }
};

TEST_F(Program, NoCommandIsHelpOnStandardError) {
  Outcome o = runProgram({});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, helpText());
}

TEST_F(Program, StreamsAndStatuses) {
  Outcome help = runProgram({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, helpText());
  EXPECT_EQ(help.err, "");

  Outcome bad = runProgram({"-x"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err, "flag provided but not defined: -x\n" + helpText());

  Outcome init = runProgram({"init"}, dir);  // the folder from QUORVEL_DIR
  EXPECT_EQ(init.status, 0) << init.err;
  // rfind with position 0 matches only at the very start, so this checks the first line and leaves
  // the rest of the output open.
  EXPECT_EQ(init.out.rfind("Created " + dir + "/hub.json\n", 0), 0u) << init.out;

  // A command that is not known ends with 1 and a single line, unlike the 2 and the help text for
  // a bad flag.
  Outcome unknown = runProgram({"-d", dir, "frob"}, "/nonexistent");
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err, "quorvel: unknown command \"frob\" (try quorvel help)\n");
}

TEST_F(Program, ConcurrentChangesAreAllKept) {
  init();
  constexpr int kEach = 20;
  std::vector<std::unique_ptr<Child>> children;
  for (int i = 0; i < kEach; ++i) {
    children.push_back(std::make_unique<Child>(
        fmt::format("{}-bbs{}", dir, i), std::vector<std::string>{"-d", dir, "bbs", "add", fmt::format("T{:02}", i), "BBS"},
        std::nullopt));
    children.push_back(std::make_unique<Child>(
        fmt::format("{}-door{}", dir, i),
        std::vector<std::string>{"-d", dir, "door", "add", fmt::format("d{:02}", i), "X", "Door"}, std::nullopt));
  }
  // Waiting in start order is fine: the others keep running meanwhile, and as they write to files
  // no full pipe can stall them.
  for (auto& child : children) {
    Outcome o = child->wait();
    EXPECT_EQ(o.status, 0) << o.err;
  }
  base::Result<store::Hub> hub = store::Store(dir).LoadHub();
  ASSERT_TRUE(hub.ok()) << hub.error().message();
  // If two processes loaded the same hub and each saved its own copy, the later save would drop
  // the other's entry and a count would fall below 20. The lookups below then name the missing
  // one.
  EXPECT_EQ(hub->BBSes.size(), static_cast<size_t>(kEach));
  EXPECT_EQ(hub->Doors.size(), static_cast<size_t>(kEach));
  for (int i = 0; i < kEach; ++i) {
    EXPECT_NE(hub->FindBBS(fmt::format("T{:02}", i)), nullptr) << i;
    EXPECT_NE(hub->FindDoor(fmt::format("d{:02}", i)), nullptr) << i;
  }
}

}  // namespace
}  // namespace hub::cli
