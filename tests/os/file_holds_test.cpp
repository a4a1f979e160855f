/*
 * Checks os::fileHolds, which tells whether a file's bytes equal a given text, against real files
 * in a temporary folder. One test runs a table of equal and differing pairs; the other asks about
 * a path that was never written. Both also watch the missing flag, which sets an absent file
 * apart.
 */
#include <gtest/gtest.h>

#include <string>

#include "src/os/os.h"
#include "tests/support/temp_dir.h"

namespace {

// A file compared with a text as it is read, in pieces: a difference anywhere, also past the first
// piece or in the length alone, makes them differ.
TEST(FileHoldsTest, ComparesEveryByteAndTheLength) {
  std::string big(200 * 1024 + 7, 'a');
  // Index 97 gets 't' (97 % 26 = 19), so stretches of the text differ from one another and
  // comparing the wrong stretch would show.
  for (size_t i = 0; i < big.size(); i += 97) big[i] = static_cast<char>('a' + i % 26);
  // Flips the lowest bit of one byte and keeps the length, so only a comparison of the contents
  // can find the difference.
  auto changedAt = [&](size_t at) {
    std::string s = big;
    s[at] ^= 1;
    return s;
  };
  struct Case {
    const char* name;
    std::string file;
    std::string text;
    bool holds;
  } cases[] = {
      {"the same", big, big, true},
      {"both empty", "", "", true},
      {"empty file", "", "x", false},
      {"empty text", "x", "", false},
      {"first byte", changedAt(0), big, false},
      {"past the first piece", changedAt(64 * 1024 + 1), big, false},
      {"last byte", changedAt(big.size() - 1), big, false},
      {"file longer", big + "\n", big, false},
      {"file shorter", big.substr(0, big.size() - 1), big, false},
      {"file shorter by whole pieces", big.substr(0, 64 * 1024), big, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir dir;
    std::string path = dir.write("players.json", c.file);
    // Starts as the opposite of what is expected, so the check below passes only if the call
    // clears it.
    bool missing = true;
    base::Result<bool> holds = os::fileHolds(path, c.text, &missing);
    ASSERT_TRUE(holds.ok()) << holds.error().message();
    EXPECT_EQ(*holds, c.holds);
    EXPECT_FALSE(missing);
  }
}

TEST(FileHoldsTest, AMissingFileIsAnErrorThatSaysSo) {
  test_support::TempDir dir;
  bool missing = false;
  base::Result<bool> holds = os::fileHolds(dir.file("players.json"), "{}\n", &missing);
  ASSERT_FALSE(holds.ok());
  EXPECT_TRUE(missing);
  // rfind with position 0 tests for a prefix; the system's own words after it are left open.
  EXPECT_EQ(holds.error().message().rfind("open " + dir.file("players.json") + ": ", 0), 0u) << holds.error().message();
}

}  // namespace
