// The status page's file: replaced whole, readable by all, never through a link nor into a folder
// that others can write to; the server's writer: only when set, only on a change, at most once per
// interval, a failure logged once.
#include "src/hub/front/page_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace hub::front {
namespace {

using namespace std::chrono_literals;

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sets the file's own time (a link's, not its target's) seconds into the past.
void age(const std::string& path, int seconds) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - seconds;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(PageFile, ReplacesTheFileWholeReadableByAllThroughADotTemporary) {
  test_support::TempDir dir;
  const std::string page = dir.file("index.html");
  EXPECT_EQ(pageTemporary(page), dir.file(".index.html.tmp"));
  mode_t old = ::umask(077);
  base::Error err = writePageFile(page, "one");
  ::umask(old);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(dir.read("index.html"), "one");
  EXPECT_EQ(modeOf(page), 0644u);
  ASSERT_FALSE(writePageFile(page, "two"));
  EXPECT_EQ(dir.read("index.html"), "two");
  EXPECT_FALSE(dir.exists(".index.html.tmp"));
}

TEST(PageFile, RefusesAFolderThatOthersCanWriteTo) {
  for (unsigned mode : {0775u, 0757u, 01777u, 0770u}) {
    test_support::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), mode), 0);
    base::Error err = writePageFile(dir.file("index.html"), "page");
    ASSERT_TRUE(err) << fmt::format("{:o}", mode);
    EXPECT_EQ(err.message(), fmt::format("other accounts can write to the folder {0}: the page is not written there "
                                         "(chmod go-w {0})",
                                         dir.path()));
    EXPECT_FALSE(dir.exists("index.html"));
  }
  test_support::TempDir missing;
  base::Error err = writePageFile(missing.file("gone/index.html"), "page");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "stat " + missing.file("gone") + ": no such file or directory");
}

// What may lie in the temporary's place: a link is removed, never written through; a writer's
// temporary is left alone while it may still be at work, and cleared once it is a minute old.
TEST(PageFile, WhatLiesInTheTemporarysPlace) {
  test_support::TempDir dir;
  const std::string page = dir.file("index.html");
  const std::string tmp = pageTemporary(page);
  const std::string victim = dir.write("victim", "precious", 0600);

  ASSERT_EQ(::symlink(victim.c_str(), tmp.c_str()), 0);
  ASSERT_FALSE(writePageFile(page, "page 1"));
  EXPECT_EQ(dir.read("victim"), "precious");
  EXPECT_EQ(modeOf(victim), 0600u);
  EXPECT_EQ(dir.read("index.html"), "page 1");

  dir.write(".index.html.tmp", "another writer's");
  base::Error err = writePageFile(page, "page 2");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "open " + tmp + ": file exists");
  EXPECT_EQ(dir.read("index.html"), "page 1");
  EXPECT_EQ(dir.read(".index.html.tmp"), "another writer's");  // not removed under it

  age(tmp, 120);
  ASSERT_FALSE(writePageFile(page, "page 3"));
  EXPECT_EQ(dir.read("index.html"), "page 3");
  EXPECT_FALSE(dir.exists(".index.html.tmp"));
}

// A hub whose page goes into a folder of its own, and the live status the writer is given.
struct WriterHub {
  test_support::TempDir dir;
  store::Store store{dir.path()};
  store::Hub hub = store::defaultHub();
  serverStatus live;
  int asked = 0;  // times the writer asked for the live status

  WriterHub() {
    ::mkdir(dir.file("www").c_str(), 0755);
    hub.Settings.StatusPage = dir.file("www/index.html");
    hub.Settings.StatusPagePlayers = "names";
    hub.BBSes.push_back(store::BBS{"ABC", "Alpha", "alpha", "", true, "", "", base::Time::now(), base::Time::zero()});
    hub.Doors.push_back(store::Door{"lord", "Legend of the Red Dragon", "LORD", true});
  }
  std::function<serverStatus()> status() {
    return [this] {
      ++asked;
      return live;
    };
  }
  void enter(const std::string& name, const std::string& door = "") {
    live.players.push_back({"[ABC]" + name, "ABC", door, base::Time::now()});
  }
  std::string page() { return test_support::readFile(hub.Settings.StatusPage); }
};

TEST(PageWriter, UnsetWritesNothingAndAsksForNothing) {
  WriterHub h;
  h.hub.Settings.StatusPage.clear();
  pageWriter writer(h.store, 0ms);
  for (int i = 0; i < 3; ++i) writer.update(h.hub, h.status());
  EXPECT_EQ(h.asked, 0);
  EXPECT_FALSE(h.dir.exists("www/index.html"));
  EXPECT_FALSE(h.dir.exists("players.json"));
}

TEST(PageWriter, WritesOnAChangeAtMostOncePerIntervalWithThePlaysOfPlayersJSON) {
  WriterHub h;
  store::Players ps;
  ps["[abc]bob"].Plays = {{"lord", 3}};
  ps["[abc]ann"].Plays = {{"LORD", 2}, {"gone", 9}};
  ASSERT_FALSE(store::Store::writeJSON(h.store.path("players.json"), ps));

  pageWriter slow(h.store, 1h);
  slow.update(h.hub, h.status());
  EXPECT_NE(h.page().find("<td class=\"n\">5</td>"), std::string::npos) << h.page();
  h.enter("Bob");
  slow.update(h.hub, h.status());
  EXPECT_EQ(h.page().find("Bob"), std::string::npos);  // within the interval

  pageWriter writer(h.store, 0ms);
  writer.update(h.hub, h.status());
  const std::string first = h.page();
  EXPECT_NE(first.find("<bdi>Bob</bdi>"), std::string::npos);
  std::this_thread::sleep_for(1100ms);  // the page's time would differ by a second
  writer.update(h.hub, h.status());
  EXPECT_EQ(h.page(), first);  // nothing changed: not written
  h.live.players.clear();
  writer.update(h.hub, h.status());
  EXPECT_EQ(h.page().find("Bob"), std::string::npos);
}

TEST(PageWriter, AFailureIsLoggedOnceAndTheWriterCarriesOn) {
  WriterHub h;
  test_support::LogCapture logs;
  ASSERT_EQ(::chmod(h.dir.file("www").c_str(), 0777), 0);
  pageWriter writer(h.store, 0ms);
  for (int i = 0; i < 5; ++i) {
    h.enter(fmt::format("P{}", i));
    writer.update(h.hub, h.status());
  }
  EXPECT_EQ(logs.countPrefix("Status page " + h.hub.Settings.StatusPage + ": other accounts can write"), 1)
      << logs.all();
  EXPECT_EQ(logs.lines().size(), 1u) << logs.all();
  ASSERT_EQ(::chmod(h.dir.file("www").c_str(), 0755), 0);
  writer.update(h.hub, h.status());
  EXPECT_TRUE(logs.has("Status page " + h.hub.Settings.StatusPage + " written again")) << logs.all();
  EXPECT_NE(h.page().find("<bdi>P4</bdi>"), std::string::npos);
}

// A web server's reader polling 100 times a second while the writer, with no interval, replaces a
// page of some 40 KB a thousand times: every reading is one whole page.
TEST(PageWriter, AReaderNeverSeesAHalfWrittenPage) {
  WriterHub h;
  for (int i = 0; i < 400; ++i) h.enter(fmt::format("Player number {:03}", i), i % 2 ? "lord" : "");
  pageWriter writer(h.store, 0ms);
  writer.update(h.hub, h.status());
  std::atomic<bool> done{false};
  int reads = 0, torn = 0;
  std::string bad;
  std::thread reader([&] {
    while (!done) {
      std::string page = h.page();
      ++reads;
      bool whole = page.rfind("<!DOCTYPE html>\n", 0) == 0 && page.size() > 16 &&
                   page.compare(page.size() - 8, 8, "</html>\n") == 0;
      if (!whole && torn++ == 0) bad = page.substr(0, 200) + "..." + page.substr(page.size() > 200 ? page.size() - 200 : 0);
      std::this_thread::sleep_for(10ms);
    }
  });
  for (int i = 0; i < 1000; ++i) {
    h.live.players[static_cast<size_t>(i % 400)].door = i % 3 ? "lord" : "";  // a change every time
    h.live.players.push_back({fmt::format("[ABC]Late{}", i), "ABC", "", base::Time::now()});
    h.live.players.erase(h.live.players.begin());
    writer.update(h.hub, h.status());
    std::this_thread::sleep_for(3ms);
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0) << bad;
  EXPECT_GE(reads, 200);
  EXPECT_NE(h.page().find("<bdi>Late999</bdi>"), std::string::npos);
  EXPECT_GT(h.page().size(), 30'000u);
  std::printf("[ figures ] %d readings of %zu-byte pages during 1000 writes, none torn\n", reads, h.page().size());
}

}  // namespace
}  // namespace hub::front
