// Administration commands killed with SIGKILL at random moments: after every kill both files still
// parse, every change whose command had finished is still there, and the next command works. A
// left-over ".tmp" file is overwritten and renamed away by the next change of its file.
// QUORVEL_CRASH_ROUNDS sets the number of killed commands (default 100, 25 in a sanitizer build; a long run by hand: QUORVEL_CRASH_ROUNDS=1000).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/hub/store/json_format.h"
#include "tests/hub/cli/cli_fixture.h"

extern char** environ;

namespace hub::cli {
namespace {

using clitest::HubFolder;
using clitest::readFile;
using Clock = std::chrono::steady_clock;

// One quorvel run, its output thrown away.
pid_t spawnQuorvel(const std::vector<std::string>& args) {
  std::vector<std::string> argv{QUORVEL_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, QUORVEL_BIN, &actions, nullptr, cargv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// How a run ended: its exit status, or -1 when the kill ended it.
int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The kinds of change, each with a result that a later change never undoes.
enum class Kind { bbsAdd, doorAdd, bbsNote, playerReset, set, count };

struct Change {
  Kind kind;
  std::vector<std::string> words;
  std::string key;  // the BBS tag, door code or player key it concerns; for set, the value
};

class StoreCrash : public HubFolder {
 protected:
  static int rounds() {
    const char* v = std::getenv("QUORVEL_CRASH_ROUNDS");
    if (v && std::atoi(v) > 0) return std::atoi(v);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 25;  // each sanitized run of the program starts several times slower
#else
    return 100;
#endif
  }

  // Players that reset can forget, each with a remote password hash.
  void seedPlayers(int n) {
    store::Players players;
    for (int i = 0; i < n; ++i) {
      store::Player p;
      p.ID = fmt::format("[SEED]Player{}", i);
      p.Tag = "SEED";
      p.Name = fmt::format("Player{}", i);
      p.Alias = p.Name;
      p.BackendPass = "k3Qx7pPz9aWmN2rT";
      p.RemotePWHash = "$2b$10$abcdefghijklmnopqrstuu5Jw3Yb1n0xq0QnF8yJmQb3qkYpJ1F6e";
      players[base::ascii::toLower(p.ID)] = p;
    }
    std::ofstream(dir + "/players.json", std::ios::binary) << store::encodePlayers(players);
  }

  Change next(Kind kind, int i) {
    switch (kind) {
      case Kind::bbsAdd: {
        std::string tag = fmt::format("K{}", i);
        return {kind, {"bbs", "add", tag, fmt::format("BBS {}", i)}, tag};
      }
      case Kind::doorAdd: {
        std::string code = fmt::format("d{}", i);
        return {kind, {"door", "add", code, fmt::format("X{}", i), fmt::format("Door {}", i)}, code};
      }
      case Kind::bbsNote: {
        // Each BBS gets one note at most, so that no later change undoes it.
        std::string tag = notable_ < addedTags_.size() ? addedTags_[notable_++] : "";
        if (tag.empty()) return next(Kind::bbsAdd, i);
        return {kind, {"bbs", "note", tag, fmt::format("note {}", i)}, tag};
      }
      case Kind::playerReset: {
        std::string id = fmt::format("[SEED]Player{}", resets_++);
        return {kind, {"player", "reset", id}, base::ascii::toLower(id)};
      }
      default:
        return {Kind::set, {"set", "new_user_comment", fmt::format("comment {}", i)}, fmt::format("comment {}", i)};
    }
  }

  // Whether the change shows in the files.
  static bool present(const Change& c, const store::Hub& hub, const store::Players& players) {
    switch (c.kind) {
      case Kind::bbsAdd:
        return hub.FindBBS(c.key) != nullptr;
      case Kind::doorAdd:
        return hub.FindDoor(c.key) != nullptr;
      case Kind::bbsNote: {
        const store::BBS* b = hub.FindBBS(c.key);
        return b && b->Notes == c.words.back();
      }
      case Kind::playerReset: {
        auto it = players.find(c.key);
        return it != players.end() && it->second.RemotePWHash.empty();
      }
      default:
        return hub.Settings.NewUserComment == c.key;
    }
  }

  std::vector<std::string> addedTags_;  // BBSes known to be there, for bbs note
  size_t notable_ = 0;
  int resets_ = 0;
};

TEST_F(StoreCrash, KilledCommandsLoseNothingFinished) {
  init();
  const int n = rounds();
  seedPlayers(n + 10);
  std::mt19937 rng(12345);

  // How long each kind takes when left alone (the fastest of three runs: a busy machine slows some
  // runs down): the kills fall anywhere in that time.
  std::vector<double> durationMs(static_cast<size_t>(Kind::count), 1e9);
  std::vector<Change> finished;
  std::string comment;  // set overwrites: the newest value that landed must be there
  for (int k = 0; k < static_cast<int>(Kind::count); ++k) {
    for (int run = 0; run < 3; ++run) {
      Change c = next(static_cast<Kind>(k), 100000 + 10 * k + run);
      std::vector<std::string> args{"-d", dir};
      args.insert(args.end(), c.words.begin(), c.words.end());
      Clock::time_point t0 = Clock::now();
      ASSERT_EQ(reap(spawnQuorvel(args)), 0) << c.words[0] << " " << c.words[1];
      double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      durationMs[static_cast<size_t>(k)] = std::min(durationMs[static_cast<size_t>(k)], ms);
      if (c.kind == Kind::set) {
        comment = c.key;
      } else {
        finished.push_back(c);
      }
      if (c.kind == Kind::bbsAdd) addedTags_.push_back(c.key);
    }
  }

  int killed = 0, completed = 0;
  for (int i = 0; i < n; ++i) {
    Kind kind = static_cast<Kind>(rng() % static_cast<unsigned>(Kind::count));
    Change c = next(kind, i);
    std::vector<std::string> args{"-d", dir};
    args.insert(args.end(), c.words.begin(), c.words.end());
    double window = durationMs[static_cast<size_t>(c.kind)] * 1.2;
    auto delay = std::chrono::microseconds(static_cast<int64_t>(std::uniform_real_distribution<double>(0, window)(rng) * 1000));
    pid_t pid = spawnQuorvel(args);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(delay);
    ::kill(pid, SIGKILL);
    int status = reap(pid);
    SCOPED_TRACE(fmt::format("round {}: {} {} after {} us, {}", i, c.words[0], c.words[1], delay.count(),
                             status < 0 ? "killed" : "finished"));

    store::Hub hub = store::defaultHub();
    base::Error hubErr = store::decodeHub(readFile(dir + "/hub.json"), hub);
    ASSERT_FALSE(hubErr) << "hub.json: " << hubErr.message();
    store::Players players;
    base::Error playersErr = store::decodePlayers(readFile(dir + "/players.json"), players);
    ASSERT_FALSE(playersErr) << "players.json: " << playersErr.message();

    if (status < 0) {
      ++killed;
      // A killed set either landed whole or not at all.
      if (c.kind == Kind::set && present(c, hub, players)) comment = c.key;
    } else {
      ASSERT_EQ(status, 0);
      ++completed;
      if (c.kind == Kind::set) {
        comment = c.key;
      } else {
        finished.push_back(c);
      }
      // The change renamed its temporary file away.
      std::string tmp = dir + (c.kind == Kind::playerReset ? "/players.json.tmp" : "/hub.json.tmp");
      EXPECT_FALSE(std::filesystem::exists(tmp)) << tmp;
    }
    if (c.kind == Kind::bbsAdd && present(c, hub, players)) addedTags_.push_back(c.key);
    for (const Change& f : finished) ASSERT_TRUE(present(f, hub, players)) << "lost: " << f.words[0] << " " << f.key;
    ASSERT_EQ(hub.Settings.NewUserComment, comment);

    // The next command works on what the kill left.
    ASSERT_EQ(reap(spawnQuorvel({"-d", dir, "bbs", "list"})), 0);
  }
  // A finished change after everything: both files are written once more and their .tmp files go.
  ASSERT_EQ(reap(spawnQuorvel({"-d", dir, "set", "hub_name", "After"})), 0);
  ASSERT_EQ(reap(spawnQuorvel({"-d", dir, "player", "reset", "[SEED]Player" + std::to_string(n + 9)})), 0);
  EXPECT_FALSE(std::filesystem::exists(dir + "/hub.json.tmp"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/players.json.tmp"));
  RecordProperty("killed", killed);
  RecordProperty("finished", completed);
  std::printf("%d commands killed mid-way, %d finished before the kill\n", killed, completed);
  EXPECT_GT(killed, n / 4) << "the kills should mostly land inside the commands";
}

}  // namespace
}  // namespace hub::cli
