#include "src/base/letter_case.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

// The two non-ASCII rules side by side: a JSON key folds rune by rune as the menu upper-cases one
// rune, and everything that is not one of the few letters keeps its bytes.
TEST(LetterCase, JSONKeysFoldAsTheMenuUpperCases) {
  struct Case {
    const char* name;
    std::string key, folded;
  };
  const Case cases[] = {
      {"ASCII letters", "ssh_User9", "SSH_USER9"},
      {"dotless i", "publ\xc4\xb1" "c", "PUBLIC"},
      {"long s", "\xc5\xbf" "bbs", "SBBS"},
      {"dotted capital I stays", "\xc4\xb0", "\xc4\xb0"},
      {"Kelvin sign stays", "\xe2\x84\xaa", "\xe2\x84\xaa"},
      {"sharp s stays", "stra\xc3\x9f" "e", "STRA\xc3\x9f" "E"},
      {"invalid bytes kept as they are", "a\xff\xc4", "A\xff\xc4"},
      {"brackets are not letters", "[`@{", "[`@{"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(foldJSONKey(c.key), c.folded);
  }
  const std::pair<char32_t, char32_t> runes[] = {
      {U'a', U'A'}, {U'z', U'Z'}, {U'Q', U'Q'}, {0x131, U'I'}, {0x17F, U'S'}, {0x130, 0x130}, {0xE9, 0xE9}, {U'{', U'{'},
  };
  for (auto [r, up] : runes) EXPECT_EQ(upperToASCII(r), up) << static_cast<uint32_t>(r);
}

TEST(LetterCase, ASCIIRulesLeaveOtherBytes) {
  EXPECT_EQ(ascii::toLower("[ABC]Zo\xc3\x8b\xc4\xb0"), "[abc]zo\xc3\x8b\xc4\xb0");
  EXPECT_EQ(ascii::toUpper("abc-z\xc3\xab\xc4\xb1"), "ABC-Z\xc3\xab\xc4\xb1");  // no dotless i here
  EXPECT_TRUE(ascii::equalFold("Lord", "lORD"));
  EXPECT_FALSE(ascii::equalFold("\xc4\xb1", "I"));
  EXPECT_FALSE(ascii::equalFold("@", "`"));
}

}  // namespace
}  // namespace base
