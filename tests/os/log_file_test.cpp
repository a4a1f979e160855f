#include "src/os/log_file.h"

#include <gtest/gtest.h>

#include <string>

#include "src/base/log.h"
#include "tests/support/temp_dir.h"

namespace {

// A line of n bytes, the line feed included.
std::string line(char c, size_t n) { return std::string(n - 1, c) + "\n"; }

// The file rotates before a line would take it past the limit: the current file becomes .1,
// older ones move up, and the one beyond the kept number is overwritten.
TEST(LogFileTest, RotatesAtTheLimitAndKeepsSoMany) {
  test_support::TempDir dir;
  std::string path = dir.file("quorvel.log");
  {
    os::LogFile log(path, 100, 2);
    ASSERT_TRUE(log.ok());
    log.write(line('a', 60));
    log.write(line('a', 40));  // exactly at the limit: no rotation yet
    EXPECT_FALSE(dir.exists("quorvel.log.1"));
    log.write(line('b', 10));  // would pass it
    log.write(line('c', 95));
    log.write(line('d', 95));
  }
  EXPECT_EQ(dir.read("quorvel.log"), line('d', 95));
  EXPECT_EQ(dir.read("quorvel.log.1"), line('c', 95));
  EXPECT_EQ(dir.read("quorvel.log.2"), line('b', 10));  // the a lines went with the third rotation
  EXPECT_FALSE(dir.exists("quorvel.log.3"));
}

// A restarted service counts what the file already holds.
TEST(LogFileTest, CountsWhatTheFileAlreadyHolds) {
  test_support::TempDir dir;
  dir.write("quorvel.log", line('a', 90));
  {
    os::LogFile log(dir.file("quorvel.log"), 100, 5);
    log.write(line('b', 20));
  }
  EXPECT_EQ(dir.read("quorvel.log.1"), line('a', 90));
  EXPECT_EQ(dir.read("quorvel.log"), line('b', 20));
}

TEST(LogFileTest, AFolderThatIsNotThereIsNotOk) {
  test_support::TempDir dir;
  os::LogFile log(dir.file("none/quorvel.log"));
  EXPECT_FALSE(log.ok());
}

// For the journal, which stamps lines itself, no date and time of our own, and "<3>" (error)
// before error lines; otherwise both kinds of line carry the date and time alike.
TEST(LogTest, JournalLinesHaveNoTimeAndErrorsHaveTheirPriority) {
  std::string got;
  base::setLogOutput([&got](std::string_view l) { got += l; });
  base::setLogJournal(true);
  base::logLine("Listening on :2022");
  base::logError("quorvel: {}", "listen tcp :2022: address already in use");
  base::setLogJournal(false);
  base::logLine("plain");
  base::logErrorLine("bad");
  base::setLogOutput(nullptr);

  std::string want = "Listening on :2022\n<3>quorvel: listen tcp :2022: address already in use\n";
  ASSERT_EQ(got.substr(0, want.size()), want);
  std::string rest = got.substr(want.size());
  // "YYYY/MM/DD HH:MM:SS plain\nYYYY/MM/DD HH:MM:SS bad\n"
  ASSERT_EQ(rest.size(), 20 + 6 + 20 + 4) << rest;
  EXPECT_EQ(rest.substr(4, 1), "/");
  EXPECT_EQ(rest.substr(19, 7), " plain\n");
  EXPECT_EQ(rest.substr(26 + 19), " bad\n");
}

}  // namespace
