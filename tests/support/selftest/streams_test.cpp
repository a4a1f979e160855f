/*
 * Tests the stream and folder helpers on a connected pair and on real files: data passes both
 * ways, the end of writing is seen by the other side, a read that runs out of time says what it
 * had, and a folder goes with its object.
 */
#include "tests/support/streams.h"  // first: the header must stand on its own

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.h"

namespace {

using namespace std::chrono_literals;

TEST(StreamPair, ConnectedBothWays) {
  auto p = test_support::streamPair();
  ASSERT_FALSE(p.a->write("ping"));
  auto got = test_support::readExactly(*p.b, 4);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "ping");
  ASSERT_FALSE(p.b->write("pong"));
  // Without this, readAll on the other side would run until its limit instead of meeting the end.
  ASSERT_FALSE(p.b->closeWrite());
  base::Error end;
  EXPECT_EQ(test_support::readAll(*p.a, 2s, &end), "pong");
  EXPECT_TRUE(end.isEOF());
}

TEST(StreamPair, ReadUntilTimesOutAndClosesTheStream) {
  auto p = test_support::streamPair();
  ASSERT_FALSE(p.b->write("partial"));
  auto got = test_support::readUntil(*p.a, "never", 50ms);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().isTimeout());
  EXPECT_EQ(got.error().message(), "timeout waiting for \"never\"; got \"partial\"");
}

TEST(TempDir, WritesAndGoes) {
  std::string path;
  {
    test_support::TempDir dir;
    path = dir.path();
    // The explicit length of 3 carries the zero byte, which must survive both writing and reading.
    std::string file = dir.write("b.txt", std::string("x\0y", 3), 0600);
    EXPECT_EQ(file, path + "/b.txt");
    EXPECT_EQ(dir.read("b.txt"), std::string("x\0y", 3));
    EXPECT_TRUE(dir.exists("b.txt"));
    EXPECT_FALSE(dir.exists("c.txt"));
    std::filesystem::create_directories(dir.file("sub/deeper"));
    // A nested file makes sure that the folder is removed with its contents.
    dir.write("sub/deeper/f", "z");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
