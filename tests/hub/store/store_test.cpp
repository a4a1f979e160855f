#include "src/hub/store/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "src/hub/store/json_format.h"
#include "src/os/os.h"
#include "tests/support/full_disk.h"
#include "tests/support/temp_dir.h"

namespace hub::store {
namespace {

namespace fs = std::filesystem;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeAll(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// A fresh hub folder per test, removed afterwards.
class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = folder_.path(); }
  // A folder with a new hub.json, as init leaves it.
  Store initialized() {
    Store store(dir_);
    EXPECT_FALSE(Store::writeJSON(store.path("hub.json"), defaultHub()));
    return store;
  }
  static base::Error addBBS(Hub& h, const std::string& tag) {
    if (h.FindBBS(tag) != nullptr) return base::Error(fmt::format("a BBS with tag {} exists already", tag));
    BBS b;
    b.Tag = tag;
    h.BBSes.push_back(b);
    return {};
  }

  test_support::TempDir folder_;
  std::string dir_;  // folder_'s path
};

TEST_F(StoreTest, PathJoinsAndCleans) {
  EXPECT_EQ(Store("/opt/quorvel").path("hub.json"), "/opt/quorvel/hub.json");
  EXPECT_EQ(Store("/opt/quorvel/").path("hub.json"), "/opt/quorvel/hub.json");
  EXPECT_EQ(Store("./hub//x/../y").path(".lock"), "hub/y/.lock");
  EXPECT_EQ(Store("").path("hub.json"), "hub.json");
  EXPECT_EQ(Store("/").path("hub.json"), "/hub.json");
  EXPECT_EQ(Store("../up").path("hub.json"), "../up/hub.json");
}

TEST_F(StoreTest, LoadHubErrors) {
  Store missingFolder(dir_ + "/nope");
  base::Result<Hub> h = missingFolder.LoadHub();
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().message(), dir_ + "/nope/hub.json not found - run 'quorvel init' first");
  // A locked change in a missing folder fails on the lock file and creates nothing.
  base::Error err = missingFolder.UpdateHub([](Hub&) { return base::Error(); });
  EXPECT_EQ(err.message(), "open " + dir_ + "/nope/.lock: no such file or directory");
  EXPECT_FALSE(fs::exists(dir_ + "/nope"));

  Store empty(dir_);
  EXPECT_EQ(empty.LoadHub().error().message(), dir_ + "/hub.json not found - run 'quorvel init' first");
  bool called = false;
  err = empty.UpdateHub([&](Hub&) {
    called = true;
    return base::Error();
  });
  EXPECT_EQ(err.message(), dir_ + "/hub.json not found - run 'quorvel init' first");
  EXPECT_FALSE(called);
  EXPECT_TRUE(fs::exists(dir_ + "/.lock"));
  EXPECT_EQ(modeOf(dir_ + "/.lock"), 0600u);
  EXPECT_FALSE(fs::exists(dir_ + "/hub.json"));

  // A hub.json that cannot be read as a hub: the error names the file, the read returns no hub.
  writeAll(dir_ + "/hub.json", "{\"settings\":{\"listen\":2022}}\n");
  h = empty.LoadHub();
  ASSERT_FALSE(h.ok());
  EXPECT_EQ(h.error().message(), dir_ + "/hub.json: \"settings.listen\" must be a string, not a number");
  ::chmod((dir_ + "/hub.json").c_str(), 0);
  if (::geteuid() != 0) {  // root reads any file
    EXPECT_EQ(empty.LoadHub().error().message(), "open " + dir_ + "/hub.json: permission denied");
  }
}

TEST_F(StoreTest, UpdateHubWritesTheChangeAtomically) {
  Store store = initialized();
  EXPECT_EQ(modeOf(store.path("hub.json")), 0600u);
  EXPECT_EQ(readAll(store.path("hub.json")), encodeHub(defaultHub()));
  ASSERT_FALSE(store.UpdateHub([](Hub& h) { return addBBS(h, "ABC"); }));
  base::Result<Hub> h = store.LoadHub();
  ASSERT_TRUE(h.ok());
  ASSERT_EQ(h->BBSes.size(), 1u);
  EXPECT_EQ(h->BBSes[0].Tag, "ABC");
  EXPECT_EQ(readAll(store.path("hub.json")), encodeHub(*h));
  EXPECT_EQ(modeOf(store.path("hub.json")), 0600u);
  EXPECT_FALSE(fs::exists(store.path("hub.json.tmp")));
}

TEST_F(StoreTest, MissingKeysKeepDefaultsAndUnknownKeysDropAtTheNextWrite) {
  Store store(dir_);
  writeAll(store.path("hub.json"), R"({"settings":{"hub_name":"Mine","colour":"red"},"doors":[{"code":"x","xyz":1}]})");
  base::Result<Hub> h = store.LoadHub();
  ASSERT_TRUE(h.ok()) << h.error().message();
  EXPECT_EQ(h->Settings.HubName, "Mine");
  EXPECT_EQ(h->Settings.Listen, ":2022");
  EXPECT_EQ(h->Settings.MaxPerBBS, 10);
  ASSERT_FALSE(store.UpdateHub([](Hub&) { return base::Error(); }));
  std::string text = readAll(store.path("hub.json"));
  EXPECT_EQ(text.find("colour"), std::string::npos);
  EXPECT_EQ(text.find("xyz"), std::string::npos);
  EXPECT_NE(text.find("\"listen\": \":2022\""), std::string::npos);
}

TEST_F(StoreTest, FailedChangeLeavesTheFileByteForByte) {
  Store store(dir_);
  // A hand-written file in another writer's layout: any rewrite would change its bytes.
  const std::string original = "{\"settings\": {\"hub_name\": \"Hand made\"}, \"bbses\": [{\"tag\": \"ABC\"}]}";
  writeAll(store.path("hub.json"), original);
  base::Error err = store.UpdateHub([](Hub& h) {
    h.Settings.HubName = "changed";
    return addBBS(h, "abc");
  });
  EXPECT_EQ(err.message(), "a BBS with tag abc exists already");
  EXPECT_EQ(readAll(store.path("hub.json")), original);
  EXPECT_FALSE(fs::exists(store.path("hub.json.tmp")));

  // Unreadable JSON: the change never runs and nothing is written.
  const std::string broken = "{\"settings\": {\"hub_name\": \"X\"";
  writeAll(store.path("hub.json"), broken);
  bool called = false;
  err = store.UpdateHub([&](Hub&) {
    called = true;
    return base::Error();
  });
  EXPECT_TRUE(err);
  EXPECT_FALSE(called);
  EXPECT_EQ(readAll(store.path("hub.json")), broken);

  // The same for players.json.
  const std::string players = "{\"[a]b\": {\"plays\": {\"lord\": \"many\"}}}";
  writeAll(store.path("players.json"), players);
  EXPECT_TRUE(store.UpdatePlayers([](Players&) { return base::Error(); }));
  EXPECT_TRUE(store.LoadPlayers().error());
  EXPECT_EQ(readAll(store.path("players.json")), players);
}

TEST_F(StoreTest, FailedWriteLeavesTheTarget) {
  Store store = initialized();
  const std::string before = readAll(store.path("hub.json"));
  fs::create_directory(store.path("hub.json.tmp"));  // the temporary file cannot be opened
  base::Error err = store.UpdateHub([](Hub& h) { return addBBS(h, "ABC"); });
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("hub.json.tmp"), std::string::npos) << err.message();
  EXPECT_EQ(readAll(store.path("hub.json")), before);

  // A leftover temporary file from an earlier failure is truncated, not appended to.
  fs::remove(store.path("hub.json.tmp"));
  writeAll(store.path("hub.json.tmp"), std::string(10000, 'x'));
  ASSERT_FALSE(store.UpdateHub([](Hub& h) { return addBBS(h, "ABC"); }));
  EXPECT_TRUE(store.LoadHub().ok());
  EXPECT_FALSE(fs::exists(store.path("hub.json.tmp")));
}

// A rename that fails (a folder where the file should be) names both of its ends and leaves no .tmp.
TEST_F(StoreTest, FailedRenameNamesBothEnds) {
  const std::string path = dir_ + "/taken.json";
  fs::create_directories(path + "/inside");
  base::Error err = Store::writeJSON(path, Hub{});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "rename " + path + ".tmp " + path + ": " + os::errorText(EISDIR));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
}

// A disk that fills up during the write: the change fails, the file keeps its content, and no
// .tmp is left holding the space that was free.
TEST_F(StoreTest, FullDiskLeavesTheFileAndNoTemporaryFile) {
  Store store = initialized();
  ASSERT_FALSE(store.UpdatePlayers([](Players& p) {
    p["[abc]bob"].ID = "[ABC]Bob";
    return base::Error();
  }));
  struct Case {
    std::string file;
    std::function<base::Error()> change;
  };
  const std::string longText(20000, 'n');
  const Case cases[] = {
      {"hub.json", [&] { return store.UpdateHub([&](Hub& h) { h.Settings.NewUserComment = longText; return base::Error(); }); }},
      {"players.json", [&] {
         return store.UpdatePlayers([&](Players& p) { p["[abc]bob"].Name = longText; return base::Error(); });
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string before = readAll(store.path(c.file));
    base::Error err;
    {
      test_support::fullDisk full(before.size() + 100);
      err = c.change();
    }
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find("write " + store.path(c.file + ".tmp")), std::string::npos) << err.message();
    EXPECT_EQ(readAll(store.path(c.file)), before);
    EXPECT_FALSE(fs::exists(store.path(c.file + ".tmp")));
  }
}

TEST_F(StoreTest, PlayersFileAppearsWithTheFirstChange) {
  Store store(dir_);
  base::Result<Players> ps = store.LoadPlayers();
  ASSERT_TRUE(ps.ok());
  EXPECT_TRUE(ps->empty());
  EXPECT_FALSE(fs::exists(store.path("players.json")));
  ASSERT_FALSE(store.UpdatePlayers([](Players& p) {
    p["[abc]bob"].ID = "[ABC]Bob";
    p["[abc]bob"].Plays["lord"] = 1;
    return base::Error();
  }));
  EXPECT_EQ(modeOf(store.path("players.json")), 0600u);
  ps = store.LoadPlayers();
  ASSERT_TRUE(ps.ok());
  EXPECT_EQ(ps->at("[abc]bob").Plays.at("lord"), 1);
  // A failed change writes nothing.
  const std::string before = readAll(store.path("players.json"));
  EXPECT_EQ(store.UpdatePlayers([](Players& p) {
                 p.clear();
                 return base::Error("no");
               }).message(),
            "no");
  EXPECT_EQ(readAll(store.path("players.json")), before);
}

// Overwrites size bytes at the place of old in the file, without truncating it, and puts the file's
// times back as they were: an edit that neither the size nor the modification time shows.
void editInPlace(const std::string& path, const std::string& old, const std::string& replacement) {
  ASSERT_EQ(old.size(), replacement.size());
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  std::string text = readAll(path);
  size_t at = text.find(old);
  ASSERT_NE(at, std::string::npos) << old;
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(replacement.data(), static_cast<std::streamsize>(replacement.size()));
  }
  struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  ASSERT_EQ(after.st_size, before.st_size);
  ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// The players map a transaction left behind serves the next one only while players.json holds the
// very bytes it came from: changes by another process (another Store), by hand in place, and a
// write that failed are all seen by the next transaction.
TEST_F(StoreTest, EveryChangeToPlayersJsonIsSeenByTheNextTransaction) {
  Store server(dir_);  // the long-running process
  Store command(dir_);  // an administration command, with nothing of the server's
  auto setName = [](Store& s, const std::string& name) {
    return s.UpdatePlayers([&](Players& p) {
      p["[abc]bob"].Name = name;
      return base::Error();
    });
  };
  auto nameSeen = [](Store& s) {
    std::string name;
    EXPECT_FALSE(s.UpdatePlayers([&](Players& p) {
      name = p["[abc]bob"].Name;
      return base::Error("only looking");  // nothing written
    }).message().empty());
    return name;
  };
  ASSERT_FALSE(setName(server, "Bob"));
  EXPECT_EQ(nameSeen(server), "Bob");

  ASSERT_FALSE(setName(command, "Rob"));
  EXPECT_EQ(nameSeen(server), "Rob");

  editInPlace(server.path("players.json"), "\"Rob\"", "\"Ann\"");
  EXPECT_EQ(nameSeen(server), "Ann");
  base::Result<std::optional<Player>> peeked = server.PeekPlayer("[abc]bob");
  ASSERT_TRUE(peeked.ok());
  ASSERT_TRUE(*peeked);
  EXPECT_EQ((*peeked)->Name, "Ann");

  // A write that fails leaves the file as it was, and the next transaction reads that.
  fs::create_directory(server.path("players.json.tmp"));
  EXPECT_TRUE(setName(server, "Zed"));
  fs::remove(server.path("players.json.tmp"));
  EXPECT_EQ(nameSeen(server), "Ann");

  // A file that no longer decodes fails the transaction rather than serve the old map.
  editInPlace(server.path("players.json"), "\"Ann\"", "\"Ann\\");
  base::Error err = setName(server, "Eve");
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("players.json: "), std::string::npos) << err.message();
}

// hub.json is decoded again only when its bytes changed: a change by another process and one by
// hand in place (same size, same times) are both seen by the next reading, a broken file is
// reported rather than served from the last decoding, and the file mended serves again.
TEST_F(StoreTest, EveryChangeToHubJsonIsSeenByTheNextReading) {
  Store server = initialized();  // the long-running process
  Store command(dir_);           // an administration command, with nothing of the server's
  auto tags = [](const Store& s) {
    std::string all;
    base::Result<Hub> h = s.LoadHub();
    if (!h.ok()) return "error: " + h.error().message();
    for (const BBS& b : h->BBSes) all += b.Tag + ";";
    return all;
  };
  EXPECT_EQ(tags(server), "");
  ASSERT_FALSE(command.UpdateHub([](Hub& h) { return addBBS(h, "ABC"); }));
  EXPECT_EQ(tags(server), "ABC;");
  EXPECT_EQ(tags(server), "ABC;");  // unchanged: the same reading

  editInPlace(server.path("hub.json"), "\"ABC\"", "\"XYZ\"");
  EXPECT_EQ(tags(server), "XYZ;");

  editInPlace(server.path("hub.json"), "\"XYZ\"", "\"XYZ\\");
  std::string broken = tags(server);
  EXPECT_EQ(broken.rfind("error: " + server.path("hub.json") + ": ", 0), 0u) << broken;
  editInPlace(server.path("hub.json"), "\"XYZ\\", "\"XYZ\"");
  EXPECT_EQ(tags(server), "XYZ;");

  fs::remove(server.path("hub.json"));
  EXPECT_EQ(tags(server), "error: " + server.path("hub.json") + " not found - run 'quorvel init' first");
}

// Changes that name their player write only that player afresh and copy the rest of the text: the
// file must still be byte for byte what writing the whole map gives, whatever the batch held.
TEST_F(StoreTest, NamedChangesWriteTheSameBytesAsTheWholeMap) {
  Store store(dir_);
  auto expectWhole = [&](const char* step) {
    base::Result<Players> now = store.LoadPlayers();
    ASSERT_TRUE(now.ok()) << step;
    EXPECT_EQ(readAll(store.path("players.json")), encodePlayers(*now)) << step;
  };
  auto set = [&](const std::string& key, const std::string& name) {
    return store.UpdatePlayer(key, [key, name](Players& p) {
      p[key].Name = name;
      p[key].Plays["lord"] += 1;
      return base::Error();
    });
  };
  // Keys that sort by their bytes, not their escaped text ('<' is written \u003c).
  for (const char* key : {"[b]m", "[b]<", "[b]\u00e9", "[b]a\"q"}) ASSERT_FALSE(set(key, "first"));
  expectWhole("first players");
  ASSERT_FALSE(set("[b]m", "changed"));
  expectWhole("one changed");
  ASSERT_FALSE(set("[a]a", "new first"));
  ASSERT_FALSE(set("[z]z", "new last"));
  ASSERT_FALSE(set("[b]n", "new between"));
  expectWhole("added first, last, between");

  // Many at once, so that batches hold several named changes, one of them failing.
  std::vector<std::thread> threads;
  for (int i = 0; i < 12; ++i) {
    threads.emplace_back([&, i] {
      std::string key = fmt::format("[c]p{}", i % 6);
      if (i == 5) {
        EXPECT_TRUE(store.UpdatePlayer(key, [](Players&) { return base::Error("refused"); }));
      } else {
        EXPECT_FALSE(set(key, fmt::format("t{}", i)));
      }
    });
  }
  for (auto& t : threads) t.join();
  expectWhole("batches");

  // A change that breaks its word and removes its player still leaves a whole file.
  ASSERT_FALSE(store.UpdatePlayer("[b]n", [](Players& p) {
    p.erase("[b]n");
    return base::Error();
  }));
  expectWhole("removed");
  EXPECT_EQ(store.LoadPlayers()->count("[b]n"), 0u);

  // Changed by another process: read afresh, written whole once, then piece by piece again.
  ASSERT_FALSE(Store(dir_).UpdatePlayers([](Players& p) {
    p["[d]x"].Name = "from elsewhere";
    return base::Error();
  }));
  ASSERT_FALSE(set("[b]m", "after"));
  expectWhole("after another process");
  ASSERT_FALSE(set("[d]x", "again"));
  expectWhole("piece by piece again");
  EXPECT_EQ(store.LoadPlayers()->at("[d]x").Name, "again");
  EXPECT_EQ(store.LoadPlayers()->at("[b]m").Plays.at("lord"), 3);
}

TEST_F(StoreTest, PeekPlayerReadsOnceThenFollowsTheTransactions) {
  Store store(dir_);
  base::Result<std::optional<Player>> none = store.PeekPlayer("[abc]bob");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);  // no players.json yet, and none is made
  EXPECT_FALSE(fs::exists(store.path("players.json")));

  Players ps;
  ps["[abc]bob"].RemotePWHash = "h1";
  ASSERT_FALSE(Store::writeJSON(store.path("players.json"), ps));
  base::Result<std::optional<Player>> first = store.PeekPlayer("[abc]bob");
  ASSERT_TRUE(first.ok() && *first);
  EXPECT_EQ((*first)->RemotePWHash, "h1");

  ASSERT_FALSE(store.UpdatePlayers([](Players& p) {
    p["[abc]bob"].RemotePWHash = "h2";
    return base::Error();
  }));
  EXPECT_EQ((*store.PeekPlayer("[abc]bob"))->RemotePWHash, "h2");

  // Changed behind its back: the peek may be out of date (the transaction checks again), but a
  // transaction brings it up to date.
  ps["[abc]bob"].RemotePWHash = "h3";
  ASSERT_FALSE(Store::writeJSON(store.path("players.json"), ps));
  ASSERT_TRUE(store.UpdatePlayers([](Players&) { return base::Error("only looking"); }));
  EXPECT_EQ((*store.PeekPlayer("[abc]bob"))->RemotePWHash, "h3");

  writeAll(store.path("players.json"), "{not json");
  Store fresh(dir_);
  base::Result<std::optional<Player>> bad = fresh.PeekPlayer("[abc]bob");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("players.json: "), std::string::npos) << bad.error().message();
}

TEST_F(StoreTest, LockExcludesAnotherHandleInTheSameProcess) {
  Store store = initialized();
  std::atomic<bool> firstInside{false}, release{false}, secondRan{false};
  std::thread first([&] {
    EXPECT_FALSE(store.UpdateHub([&](Hub& h) {
      firstInside = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return addBBS(h, "ONE");
    }));
  });
  while (!firstInside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread second([&] {
    EXPECT_FALSE(store.UpdateHub([&](Hub& h) {
      secondRan = true;
      // The first change was written before this one loaded the file.
      EXPECT_NE(h.FindBBS("ONE"), nullptr);
      return addBBS(h, "TWO");
    }));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(secondRan);
  release = true;
  first.join();
  second.join();
  EXPECT_TRUE(secondRan);
  EXPECT_EQ(store.LoadHub()->BBSes.size(), 2u);
}

TEST_F(StoreTest, NestedTransactionIsRefusedInsteadOfWaitingForever) {
  Store store = initialized();
  base::Error inner;
  base::Error outer = store.UpdateHub([&](Hub&) {
    inner = store.UpdatePlayers([](Players&) { return base::Error(); });
    return inner;
  });
  EXPECT_EQ(inner.message(), "the store's lock is already held by this task");
  EXPECT_EQ(outer.message(), inner.message());
  EXPECT_FALSE(fs::exists(store.path("players.json")));
  // The lock is free again afterwards.
  EXPECT_FALSE(store.UpdatePlayers([](Players&) { return base::Error(); }));
}

// Starts n child processes; child p makes the changes change(p, 0 .. each-1) and exits with 0 when
// none of them failed.
std::vector<pid_t> forkChangers(int n, int each, const std::function<base::Error(int, int)>& change) {
  std::vector<pid_t> children;
  for (int p = 0; p < n; ++p) {
    pid_t pid = ::fork();
    EXPECT_GE(pid, 0);
    if (pid < 0) break;
    if (pid == 0) {
      int failures = 0;
      for (int i = 0; i < each; ++i) {
        if (change(p, i)) ++failures;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children.push_back(pid);
  }
  return children;
}

// Joins the threads and waits for the child processes, each of which must have exited with 0.
void joinAll(std::vector<std::thread>& threads, const std::vector<pid_t>& children) {
  for (std::thread& t : threads) t.join();
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

TEST_F(StoreTest, ConcurrentChangesFromThreadsAndProcessesAllSurvive) {
  Store store = initialized();
  constexpr int kProcesses = 4, kThreads = 4, kEach = 10;
  std::vector<pid_t> children = forkChangers(kProcesses, kEach, [&](int p, int i) {
    return store.UpdateHub([&](Hub& h) { return addBBS(h, fmt::format("P{}N{}", p, i)); });
  });
  std::atomic<int> inside{0}, overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        EXPECT_FALSE(store.UpdateHub([&](Hub& h) {
          if (inside.fetch_add(1) != 0) ++overlaps;
          base::Error err = addBBS(h, fmt::format("T{}N{}", t, i));
          inside.fetch_sub(1);
          return err;
        }));
      }
    });
  }
  joinAll(threads, children);
  EXPECT_EQ(overlaps, 0);
  base::Result<Hub> h = store.LoadHub();
  ASSERT_TRUE(h.ok());
  std::set<std::string> tags;
  for (const BBS& b : h->BBSes) tags.insert(b.Tag);
  EXPECT_EQ(h->BBSes.size(), size_t{(kProcesses + kThreads) * kEach});
  EXPECT_EQ(tags.size(), h->BBSes.size());
}

// players.json changes from many threads at once (each with its own copy of the Store) and from
// other processes: every change that succeeds is written, each sees the ones before it, none runs
// beside another, and a change that fails gets its own error and leaves no trace, while the changes
// written with it are kept.
TEST_F(StoreTest, ConcurrentPlayerChangesAreAllWrittenAndFailuresStayTheirOwn) {
  Store store = initialized();
  constexpr int kProcesses = 2, kThreads = 8, kEach = 25;
  auto bump = [](Players& players, const std::string& id) {
    Player& p = players[toLower(id)];
    p.ID = id;
    ++p.Plays["count"];
  };
  std::vector<pid_t> children = forkChangers(kProcesses, kEach, [&](int, int) {
    return store.UpdatePlayers([&](Players& players) {
      bump(players, "[ALL]Shared");
      return base::Error();
    });
  });
  std::atomic<int> inside{0}, overlaps{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t, mine = store] {
      for (int i = 0; i < kEach; ++i) {
        const bool fail = i % 5 == 4;
        int64_t seen = -1;
        base::Error err = mine.UpdatePlayers([&](Players& players) -> base::Error {
          if (inside.fetch_add(1) != 0) ++overlaps;
          auto own = players.find(toLower(fmt::format("[T{}]Own", t)));
          seen = own == players.end() ? 0 : own->second.Plays["count"];
          inside.fetch_sub(1);
          if (fail) return base::Error(fmt::format("change {} of {} refused", i, t));
          bump(players, fmt::format("[T{}]Own", t));
          bump(players, "[ALL]Shared");
          return base::Error();
        });
        EXPECT_EQ(seen, i - i / 5) << "thread " << t << " change " << i;
        if (fail) {
          EXPECT_EQ(err.message(), fmt::format("change {} of {} refused", i, t));
        } else {
          EXPECT_FALSE(err) << err.message();
        }
      }
    });
  }
  joinAll(threads, children);
  EXPECT_EQ(overlaps, 0);
  base::Result<Players> players = store.LoadPlayers();
  ASSERT_TRUE(players.ok()) << players.error().message();
  constexpr int kWritten = kEach - kEach / 5;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ((*players)[toLower(fmt::format("[T{}]Own", t))].Plays["count"], kWritten) << t;
  }
  EXPECT_EQ((*players)["[all]shared"].Plays["count"], kProcesses * kEach + kThreads * kWritten);
}

TEST_F(StoreTest, ReadersAlwaysSeeAWholeFile) {
  Store store = initialized();
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      base::Result<Hub> h = store.LoadHub();
      EXPECT_TRUE(h.ok()) << h.error().message();
    }
  });
  for (int i = 0; i < 25; ++i) {
    ASSERT_FALSE(store.UpdateHub([&](Hub& h) { return addBBS(h, fmt::format("R{}", i)); }));
  }
  done = true;
  reader.join();
}

TEST(RandomString, LengthAndAlphabet) {
  const std::string alphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  ASSERT_EQ(alphabet.size(), 57u);
  EXPECT_EQ(Store::randomString(0), "");
  EXPECT_EQ(Store::randomString(1).size(), 1u);
  EXPECT_EQ(Store::randomString(16).size(), 16u);
  EXPECT_EQ(Store::randomString(32).size(), 32u);
  EXPECT_NE(Store::randomString(32), Store::randomString(32));
  // 57000 characters: every one of the 57 should appear about 1000 times. A modulo bias would
  // give the first 28 characters about 1220 each; a window of +-200 is over six deviations wide.
  std::string text = Store::randomString(57000);
  ASSERT_EQ(text.size(), 57000u);
  EXPECT_EQ(text.find_first_of("lIO01"), std::string::npos);
  std::map<char, int> counts;
  for (char c : text) counts[c]++;
  EXPECT_EQ(counts.size(), 57u);
  for (char c : alphabet) {
    EXPECT_GT(counts[c], 800) << c;
    EXPECT_LT(counts[c], 1200) << c;
  }
}

// What a hub folder holds besides the given names: leftovers of a writing that should have gone.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The host key file's text: kept as found, or made once by the generator the caller passes.
struct HostKeyCase {
  const char* name;
  std::optional<std::string> before;     // the file's text beforehand; none: no file
  std::optional<std::string> generated;  // what the generator makes; none: it fails
  std::string want;                      // the text returned, or the error's message
  bool wantError;
  int generatorCalls;
};

TEST_F(StoreTest, HostKeyTextIsKeptOrMadeOnce) {
  const HostKeyCase cases[] = {
      {"missing: made with the generator's text", std::nullopt, "key one\n", "key one\n", false, 1},
      {"present: returned as it is, not looked into", "not a key\n", "key one\n", "not a key\n", false, 0},
      {"present but empty: still the key file", "", "key one\n", "", false, 0},
      {"missing, the generator fails: its error, no file", std::nullopt, std::nullopt, "no randomness", true, 1},
  };
  for (const HostKeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir folder;
    Store store(folder.path());
    const std::string file = store.path("host_ed25519");
    if (c.before) writeAll(file, *c.before);
    int calls = 0;
    auto generate = [&]() -> base::Result<std::string> {
      ++calls;
      if (!c.generated) return base::Error("no randomness");
      return *c.generated;
    };

    base::Result<std::string> text = store.HostKeyText(generate);
    EXPECT_EQ(calls, c.generatorCalls);
    if (c.wantError) {
      ASSERT_FALSE(text.ok());
      EXPECT_EQ(text.error().message(), c.want);
      EXPECT_EQ(filesIn(folder.path()), std::vector<std::string>{});
      continue;
    }
    ASSERT_TRUE(text.ok()) << text.error().message();
    EXPECT_EQ(*text, c.want);
    EXPECT_EQ(readAll(file), c.want);
    EXPECT_EQ(filesIn(folder.path()), std::vector<std::string>{"host_ed25519"});
    if (!c.before) {
      EXPECT_EQ(modeOf(file), 0600u);
    }

    // Asked again: the file's text, never made anew.
    base::Result<std::string> again = store.HostKeyText(generate);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, c.want);
    EXPECT_EQ(calls, c.generatorCalls);
  }
}

TEST_F(StoreTest, HostKeyTextInAMissingFolderIsTheCreateError) {
  Store store(dir_ + "/nope");
  base::Result<std::string> text = store.HostKeyText([]() -> base::Result<std::string> { return std::string("k\n"); });
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message(), "create " + dir_ + "/nope/host_ed25519.XXXXXX: no such file or directory");
  EXPECT_FALSE(fs::exists(dir_ + "/nope"));
}

// Threads and processes that all find the file missing each make a text of their own; every one of
// them must come back with the one text that went into the file, and that file must stay as it is.
TEST_F(StoreTest, HostKeyTextFromManyThreadsAndProcessesIsOneText) {
  Store store(dir_);
  const std::string file = store.path("host_ed25519");
  auto ask = [&](const std::string& who) -> base::Error {
    base::Result<std::string> text = store.HostKeyText([&who]() -> base::Result<std::string> {
      // Slow, as a real key is: the others find the file still missing meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return who + " key\n";
    });
    if (!text.ok()) return text.error();
    if (*text != readAll(file)) return base::Error(who + " got " + *text + " beside the file's " + readAll(file));
    return {};
  };
  std::vector<pid_t> children = forkChangers(3, 1, [&](int p, int) { return ask(fmt::format("process {}", p)); });
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      base::Error err = ask(fmt::format("thread {}", t));
      EXPECT_FALSE(err) << err.message();
    });
  }
  joinAll(threads, children);
  EXPECT_TRUE(std::regex_match(readAll(file), std::regex("(process|thread) \\d key\n"))) << readAll(file);
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(filesIn(dir_), std::vector<std::string>{"host_ed25519"});
}

}  // namespace
}  // namespace hub::store
