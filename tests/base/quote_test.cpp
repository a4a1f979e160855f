#include "src/base/quote.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Quote, MatchesGoStrconvQuote) {
  struct Case {
    std::string in, want;  // want: what Go's strconv.Quote returns
  };
  const Case cases[] = {
      {"", R"("")"},
      {"hello, world", R"("hello, world")"},
      {"a\"b\\c'd", R"("a\"b\\c'd")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\x00\x01\x1b\x1f")"},
      {"\x7f", R"("\x7f")"},
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                   // truncated sequence
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},     // an encoded surrogate
      {"\xc0\xaf", R"("\xc0\xaf")"},             // overlong
      {"\u00a0", R"("\u00a0")"},                 // no-break space is not printable
      {"\u0085", R"("\u0085")"},                 // C1 control
      {"\u2028\u3000", R"("\u2028\u3000")"},     // separators and wide space
      {"\u0378", R"("\u0378")"},                 // unassigned
      {"caf\u00e9 \u263a \u4e16", "\"caf\u00e9 \u263a \u4e16\""},
      {"\U0001F600", "\"\U0001F600\""},          // emoji kept
      {"\uFFFD", "\"\uFFFD\""},                  // a real replacement character is printable
      {"\U0010FFFF", R"("\U0010ffff")"},
      {"[ABC]Bob Smith", R"("[ABC]Bob Smith")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

// Go counts only letters, marks, numbers, punctuation, symbols and the ASCII space as printable;
// format characters (Cf) and private-use characters (Co) are escaped, although the C library's
// iswprint calls them printable.
TEST(Quote, FormatAndPrivateUseRunesAreEscaped) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"\u00ad", R"("\u00ad")"},              // soft hyphen
      {"\u200b\u200e", R"("\u200b\u200e")"},  // zero-width space, left-to-right mark
      {"\u2066\ufeff", R"("\u2066\ufeff")"},  // isolate, byte order mark
      {"\u0600", R"("\u0600")"},
      {"\U0001D173", R"("\U0001d173")"},
      {"\U000E0001", R"("\U000e0001")"},      // language tag
      {"\uE000\uF8FF", R"("\ue000\uf8ff")"},  // private use
      {"\U000F0000", R"("\U000f0000")"},
      {"\U0010FFFD", R"("\U0010fffd")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

TEST(Quote, TrimSpace) {
  EXPECT_EQ(trimSpace(" \t\r\n x y \u00a0\u3000"), "x y");
  EXPECT_EQ(trimSpace("\xff "), "\xff");  // an invalid byte is no space
  EXPECT_EQ(trimSpace("   "), "");
  EXPECT_EQ(trimSpace(""), "");
}

TEST(Quote, RunesRoundTrip) {
  for (char32_t r : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600', U'\U0010FFFF'}) {
    std::string s;
    appendRune(s, r);
    auto [got, n] = decodeRune(s);
    EXPECT_EQ(got, r);
    EXPECT_EQ(n, s.size());
  }
}

}  // namespace
}  // namespace base
