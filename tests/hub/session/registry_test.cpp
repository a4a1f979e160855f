// The server's registry of live connections and sessions: revocation against hub.json, the end of
// a revoked connection once it is empty, bbs disconnect and the stop.
#include "src/hub/session/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "src/hub/session/server.h"
#include "tests/hub/session/plain_channel.h"
#include "tests/support/streams.h"
#include "tests/support/temp_dir.h"

namespace hub::session {
namespace {

using namespace std::chrono_literals;

// A server with BBSes ABC and XYZ in hub.json as loaded, and connections whose ends are counted.
struct Rig {
  test_support::TempDir dir;
  server srv{store::Store(dir.path())};
  store::Hub hub;
  std::map<uint64_t, std::shared_ptr<std::atomic<int>>> finished;  // connection id -> finish calls

  Rig() {
    for (const char* tag : {"ABC", "XYZ"}) {
      store::BBS b;
      b.Tag = tag;
      b.Enabled = true;
      b.PasswordHash = std::string("hash-") + tag;
      hub.BBSes.push_back(b);
    }
  }
  uint64_t connect(const std::string& tag) {
    auto count = std::make_shared<std::atomic<int>>(0);
    uint64_t id = srv.registry.connected(tag, "127.0.0.1:4000", "hash-" + tag, [count] { ++*count; });
    finished[id] = count;
    return id;
  }
  int finishes(uint64_t id) { return finished.at(id)->load(); }
  /// A session on the connection, with its stream.
  std::shared_ptr<test_support::BytesStream> session(const std::string& tag, uint64_t conn, uint64_t* id) {
    auto s = std::make_shared<test_support::BytesStream>("");
    EXPECT_TRUE(srv.registry.sessionStarted(tag, conn, std::make_shared<plainChannel>(s), id, 0ms));
    return s;
  }
  static std::string line(const char* text) { return std::string("\r\n") + text + "\r\n"; }
};

struct Registry : ::testing::Test, Rig {};

TEST_F(Registry, ChangesOfTheBBSRevokeItsConnectionsAndOnlyThose) {
  struct Case {
    const char* name;
    void (*change)(store::Hub&);
    bool revoked;
  };
  const Case cases[] = {
      {"unchanged", [](store::Hub&) {}, false},
      {"new password", [](store::Hub& h) { h.FindBBS("ABC")->PasswordHash = "other"; }, true},
      {"disabled", [](store::Hub& h) { h.FindBBS("ABC")->Enabled = false; }, true},
      {"removed", [](store::Hub& h) { h.BBSes.erase(h.BBSes.begin()); }, true},
      {"tag in other case", [](store::Hub& h) { h.FindBBS("ABC")->Tag = "abc"; }, false},
      {"other BBS disabled", [](store::Hub& h) { h.FindBBS("XYZ")->Enabled = false; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    uint64_t idle = r.connect("ABC");
    uint64_t busy = r.connect("ABC");
    ASSERT_TRUE(r.srv.registry.channelOpened(busy));
    store::Hub changed = r.hub;
    c.change(changed);
    r.srv.registry.revoke(changed);
    r.srv.registry.revoke(changed);  // logged and finished once only
    EXPECT_EQ(r.finishes(idle), c.revoked ? 1 : 0);
    EXPECT_EQ(r.finishes(busy), 0);  // its player carries on
    const store::BBS* abc = changed.FindBBS("ABC");
    if (abc != nullptr) {
      EXPECT_EQ(r.srv.registry.admits(busy, *abc), !c.revoked);
    }
    r.srv.registry.channelClosed(busy);  // the player has gone
    EXPECT_EQ(r.finishes(busy), c.revoked ? 1 : 0);
  }
}

TEST_F(Registry, DisconnectTellsTheBBSsPlayersAndEndsItsConnectionsOnly) {
  uint64_t abc = connect("ABC");
  uint64_t xyz = connect("XYZ");
  uint64_t a = 0, x = 0;
  auto ann = session("ABC", abc, &a);
  auto xena = session("XYZ", xyz, &x);
  EXPECT_EQ(srv.registry.disconnectBBS("abc", 0ms), 1u);
  EXPECT_EQ(ann->written(), line(kDisconnectLine));
  EXPECT_TRUE(ann->write("more"));  // closed
  EXPECT_EQ(finishes(abc), 1);
  EXPECT_EQ(xena->written(), "");
  EXPECT_FALSE(xena->write("still here"));
  EXPECT_EQ(finishes(xyz), 0);
  EXPECT_EQ(srv.registry.disconnectBBS("QQQ", 0ms), 0u);
}

TEST_F(Registry, TheStopTellsEveryPlayerEndsEveryConnectionAndLetsNoSessionStart) {
  uint64_t abc = connect("ABC");
  uint64_t a = 0, b = 0;
  auto ann = session("ABC", abc, &a);
  auto bob = session("ABC", abc, &b);
  srv.registry.sessionNamed(b, "[ABC]Bob");
  srv.registry.sessionDoor(b, "lord");
  srv.registry.stopAll(0ms);
  EXPECT_EQ(ann->written(), line(kStopLine));
  EXPECT_EQ(bob->written(), line(kStopLine));
  EXPECT_EQ(finishes(abc), 1);

  EXPECT_FALSE(srv.registry.channelOpened(abc));
  auto late = std::make_shared<test_support::BytesStream>("");
  uint64_t id = 99;
  EXPECT_FALSE(srv.registry.sessionStarted("ABC", abc, std::make_shared<plainChannel>(late), &id, 0ms));
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(late->written(), line(kStopLine));
  // A connection that logs in during the stop ends at once.
  uint64_t after = connect("XYZ");
  EXPECT_EQ(finishes(after), 1);
}

// Sessions coming and going on many threads while the watcher's calls run: the registry's counts
// come back to nothing (and the thread sanitizer sees the locking).
TEST_F(Registry, ManyThreadsAtOnce) {
  uint64_t abc = connect("ABC");
  std::atomic<bool> done{false};
  std::thread watcherLike([&] {
    while (!done.load()) srv.registry.revoke(hub);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(srv.registry.channelOpened(abc));
        uint64_t id = 0;
        auto s = std::make_shared<test_support::BytesStream>("");
        ASSERT_TRUE(srv.registry.sessionStarted("ABC", abc, std::make_shared<plainChannel>(s), &id, 0ms));
        srv.registry.sessionNamed(id, "[ABC]P");
        srv.registry.sessionDoor(id, "lord");
        srv.registry.sessionEnded(id);
        srv.registry.channelClosed(abc);
      }
    });
  }
  for (auto& t : threads) t.join();
  done.store(true);
  watcherLike.join();
  EXPECT_TRUE(srv.registry.now().sessions.empty());
  EXPECT_EQ(srv.registry.now().connections.size(), 1u);
  // Every channel has closed: the connection, revoked now, finishes at once.
  hub.BBSes.clear();
  EXPECT_EQ(finishes(abc), 0);
  srv.registry.revoke(hub);
  EXPECT_EQ(finishes(abc), 1);
}

}  // namespace
}  // namespace hub::session
