// The shared pieces of the command line: the column layout, when, need, the integer scan and
// the help text.
#include "src/hub/cli/cli.h"

#include <stdlib.h>

#include <ctime>
#include <sstream>

#include <gtest/gtest.h>

#include "src/base/quote.h"

#include "tests/hub/cli/cli_fixture.h"

namespace hub::cli {
namespace {

// Pins the exact text that the command line's shared helpers produce. Table rows feed
// alignColumns, through both its string-returning and its stream-writing form, and scanInt; the
// other tests call their helper directly. The time tests change TZ, which belongs to the whole
// process and outlives a test, so their fixture sets it to UTC after each one. The help test
// compares the built-in text with files under CLI_TESTDATA.
struct ColumnCase {
  const char* name;
  std::string in;
  std::string want;
};

class Columns : public ::testing::TestWithParam<ColumnCase> {};

TEST_P(Columns, AlignsLikeGoTabwriter) {
  EXPECT_EQ(alignColumns(GetParam().in), GetParam().want);
  std::ostringstream streamed;
  alignColumns(GetParam().in, streamed);
  EXPECT_EQ(streamed.str(), GetParam().want);
}

// A list far longer than the pieces the stream gets: the column is as wide as its widest cell,
// which comes last, in every piece; a form feed's new block starts afresh.
TEST(ColumnsStreamed, ALongListIsLaidOutWholeBeforeItGoesOut) {
  std::string in;
  std::string want;
  const std::string widest(40, 'w');
  for (int i = 0; i < 20000; ++i) {
    // Names run from 7 to 11 characters, well under the 42 of the padded column, so the unsigned
    // subtraction below cannot wrap. For "player0" it gives 42 - 7 = 35 spaces.
    std::string name = "player" + std::to_string(i);
    in += name + "\tx\n";
    want += name + std::string(widest.size() + 2 - name.size(), ' ') + "x\n";
  }
  in += widest + "\ty\f" + "a\tb\n";
  // The widest cell gets just the two spaces of padding. The form feed comes out as a newline and
  // closes the block, so "a" is padded to 3 characters and not to 42.
  want += widest + "  y\n" + "a  b\n";
  std::ostringstream streamed;
  alignColumns(in, streamed);
  // Guards the test itself: each of the 20000 lines is 44 bytes, about 880 kB in all, so the
  // output cannot shrink unnoticed to a size that would fit in one piece.
  EXPECT_GT(want.size(), 256u * 1024);
  EXPECT_EQ(streamed.str(), want);
  EXPECT_EQ(alignColumns(in), want);
}

// A tab ends a cell, and a column is its widest cell plus two spaces; text after the last tab is
// not padded. In escaped_text the tab between the 0xff bytes is plain text and those bytes have no
// width: "a", tab, "b" count 3, so 5 spaces reach the 8 of "longer" plus two. Its literals are
// split because "a" would otherwise be read as another hex digit of the escape. The lambda turns
// each row's name into a test name, so names must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Layout, Columns,
    ::testing::Values(
        ColumnCase{"empty", "", ""},
        ColumnCase{"one_column", "a\tb\n", "a  b\n"},
        // Go's own documentation example: the short third line ends the second column's block,
        // and its lone first cell is still padded.
        ColumnCase{"blocks", "aaaa\tbbb\td\naa\tb\tdd\na\t\naa\tcccc\teee\n",
                   "aaaa  bbb  d\naa    b    dd\na     \naa    cccc  eee\n"},
        ColumnCase{"line_without_tab_ends_block", "a\tb\nlong line\naaaa\tc\n", "a  b\nlong line\naaaa  c\n"},
        ColumnCase{"empty_cell", "\tx\nabc\ty\n", "     x\nabc  y\n"},
        ColumnCase{"width_counts_runes", "\xc3\xa9\tx\nab\ty\n", "\xc3\xa9   x\nab  y\n"},
        ColumnCase{"invalid_byte_counts_one", "\xc3\tx\nab\ty\n", "\xc3   x\nab  y\n"},
        ColumnCase{"last_line_unterminated", "a\tb\nccc\td", "a    b\nccc  d"},
        ColumnCase{"unterminated_trailing_tab", "a\tb\nccc\t", "a  b\nccc"},
        ColumnCase{"nested_blocks", "a\tbb\tc\naaa\tb\na\tb\tcccc\td\n", "a    bb  c\naaa  b\na    b  cccc  d\n"},
        ColumnCase{"escaped_text", "\xff" "a\tb\xff\tx\nlonger\ty\n", "\xff" "a\tb\xff     x\nlonger  y\n"},
        ColumnCase{"form_feed_ends_blocks", "a\tb\faaaa\tc\n", "a  b\naaaa  c\n"},
        ColumnCase{"settings_shape", "max_sessions_per_bbs\t10\nkestrine\t\n",
                   "max_sessions_per_bbs  10\nkestrine              \n"}),
    [](const ::testing::TestParamInfo<ColumnCase>& info) { return std::string(info.param.name); });

class When : public ::testing::Test {
 protected:
  void TearDown() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // Changing TZ alone need not reach the C library's cached zone; tzset makes it read the variable
  // again.
  void zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
};

TEST_F(When, ZeroIsNever) { EXPECT_EQ(when(base::Time::zero()), "never"); }

TEST_F(When, LocalMinutes) {
  using clitest::at;
  zone("UTC");
  // Seconds are cut off, not rounded: 59.999 stays in minute 04. The next row, one second before
  // the Unix epoch, must likewise fall back to 23:59.
  EXPECT_EQ(when(at("2024-03-05T17:04:59.999Z")), "2024-03-05 17:04");
  EXPECT_EQ(when(at("1969-12-31T23:59:59Z")), "1969-12-31 23:59");
  EXPECT_EQ(when(at("0001-01-01T00:00:01Z")), "0001-01-01 00:00");  // not the zero time
  // A POSIX TZ offset is what must be added to local time to get UTC, so the minus sign means
  // east: 15:34 UTC shows as 17:04.
  zone("XYZ-1:30");                                                   // 90 minutes east of UTC
  EXPECT_EQ(when(at("2024-03-05T15:34:05Z")), "2024-03-05 17:04");
  EXPECT_EQ(when(at("2024-12-31T23:00:00Z")), "2025-01-01 00:30");
}

// The minimum of 3 includes "set" itself, so two arguments after it pass and one does not. The
// usage string is given without the program name, which the message adds.
TEST(Need, CountsTheCommandWord) {
  EXPECT_FALSE(need({"set", "a", "b"}, 3, "set <key> <value>"));
  base::Error err = need({"set", "a"}, 3, "set <key> <value>");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "usage: quorvel set <key> <value>");
}

struct ScanCase {
  std::string in;
  int64_t want;
  std::string error;  // empty: want is the value
};

// Scanning stops at the first character that cannot continue the number, so "12abc" is 12.
// Failures come in three kinds: input that ends before a digit ("-" gives EOF), a wrong first
// character ("+x"), and a collected token that does not parse, such as a misplaced underscore or a
// value beyond 64 bits. In those rows want is a filler that is not compared.
TEST(ScanInt, ReadsLikeFmtSscan) {
  const ScanCase cases[] = {
      {"12", 12, ""},
      {"12abc", 12, ""},
      {"  -1", -1, ""},
      {"+7", 7, ""},
      {"\t\n 42 x", 42, ""},
      {"1.5", 1, ""},
      {"0", 0, ""},
      {"010", 8, ""},  // a leading 0 reads octal
      {"09", 0, ""},   // 9 cannot continue an octal number
      {"0x1f", 31, ""},
      {"0X1F", 31, ""},
      {"-0b101", -5, ""},
      {"0o17", 15, ""},
      {"1_000", 1000, ""},
      {"0_7", 7, ""},
      {"9223372036854775807", INT64_MAX, ""},
      {"-9223372036854775808", INT64_MIN, ""},
      {"abc", 0, "expected integer"},
      {"+x", 0, "expected integer"},
      {"", 0, "EOF"},
      {"   ", 0, "EOF"},
      {"-", 0, "EOF"},
      {"1__0", 0, "strconv.ParseInt: parsing \"1__0\": invalid syntax"},
      {"_1", 0, "strconv.ParseInt: parsing \"_1\": invalid syntax"},
      {"1_", 0, "strconv.ParseInt: parsing \"1_\": invalid syntax"},
      {"0x", 0, "strconv.ParseInt: parsing \"0x\": invalid syntax"},
      {"-0b", 0, "strconv.ParseInt: parsing \"-0b\": invalid syntax"},
      {"9223372036854775808", 0, "strconv.ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", 0, "strconv.ParseInt: parsing \"-9223372036854775809\": value out of range"},
      {"99999999999999999999999", 0, "strconv.ParseInt: parsing \"99999999999999999999999\": value out of range"},
  };
  for (const ScanCase& c : cases) {
    base::Result<int64_t> got = scanInt(c.in);
    if (c.error.empty()) {
      // Must be an ASSERT: it leaves the test before the next line would read a value that is not
      // there. The streamed message is evaluated only on failure, so error() is not called on a
      // good result.
      ASSERT_TRUE(got.ok()) << base::quote(c.in) << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << base::quote(c.in);
    } else {
      ASSERT_FALSE(got.ok()) << base::quote(c.in) << " gave " << *got;
      EXPECT_EQ(got.error().message(), c.error) << base::quote(c.in);
    }
  }
}

// help.txt is the Windows text, byte for byte; Linux names its systemd unit in the service entry
// and nothing else differs.
TEST(Help, MatchesTheGoldenText) {
  std::string onLinux = clitest::readFile(CLI_TESTDATA "/help_linux.txt");
  EXPECT_EQ(helpText(), onLinux);
  std::string windows = clitest::readFile(CLI_TESTDATA "/help.txt");
  std::string entry = serviceHelp();
  size_t at = onLinux.find(entry);
  // Without this stop, replace would get npos as its position and throw.
  ASSERT_NE(at, std::string::npos);
  onLinux.replace(at, entry.size(),
                "  service install|remove|start|stop\n"
                "                              Windows only: run the hub as the service\n"
                "                              \"Quorvel\" (Administrator command prompt)\n");
  EXPECT_EQ(onLinux, windows);
}

}  // namespace
}  // namespace hub::cli
