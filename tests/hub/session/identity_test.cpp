#include "src/hub/session/session.h"

#include <set>

#include <gtest/gtest.h>

#include "src/hub/store/records.h"

namespace hub {
namespace {

TEST(CleanName, TrimsAndKeepsPrintableASCII) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Bob", "Bob"},
      {"  Bob  ", "Bob"},
      {"\t Bob Smith\r\n", "Bob Smith"},
      {"Jos\xc3\xa9", "Jos"},                // a name ending in a non-ASCII letter loses it
      {"\xc2\xa0" "Al\x7f" "ice\x01", "Alice"},  // no-break space trimmed, DEL and controls dropped
      {"B\xff\xfe" "ob", "Bob"},            // invalid UTF-8 dropped
      {"\xe2\x98\xba  Bob", "Bob"},          // dropping a leading symbol leaves spaces: trimmed again
      {"", ""},
      {"   ", ""},
      {"~!x!~", "~!x!~"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanName(c.in), c.want) << c.in;
}

TEST(CleanName, UsableNames) {
  EXPECT_TRUE(usableName(std::string(30, 'a')));
  EXPECT_FALSE(usableName(std::string(31, 'a')));
  EXPECT_FALSE(usableName(""));
  EXPECT_FALSE(usableName("[Bob]"));
  EXPECT_FALSE(usableName("Bo]b"));
  EXPECT_TRUE(usableName("Mr. #1 |Best|"));
}

// The table of aliases the door BBS accounts get.
TEST(BackendAlias, Table) {
  auto takenFrom = [](std::vector<std::string> aliases) {
    return [aliases](const std::string& candidate) {
      for (const std::string& a : aliases) {
        if (equalFold(a, candidate)) return true;
      }
      return false;
    };
  };
  std::vector<std::string> sam = {"Sam Spade the Detec (ABC)"};
  for (int n = 2; n <= 9; ++n) sam.push_back("Sam Spade the Dete" + std::to_string(n) + " (ABC)");
  struct Case {
    std::string name, tag;
    std::vector<std::string> taken;
    std::string want;
  } cases[] = {
      {"Bob", "ABC", {}, "Bob (ABC)"},
      {"Bob", "ABC", {"bob (abc)"}, "Bob2 (ABC)"},
      {"Bob", "ABC", {"Bob (ABC)", "Bob2 (ABC)"}, "Bob3 (ABC)"},
      {"--=Dark Lord=--", "ABC", {}, "Dark Lord=-- (ABC)"},
      {"Mr. #1 |Best|", "ABC", {}, "Mr. 1 Best (ABC)"},
      {"!!!", "ABC", {}, "Player (ABC)"},
      {"Abcdefghijklmnopqrstuvwxyz", "ABC", {}, "Abcdefghijklmnopqrs (ABC)"},
      {"Abcdefghijklmnopqrstuvwxyz", "ABC", {"Abcdefghijklmnopqrs (ABC)"}, "Abcdefghijklmnopqr2 (ABC)"},
      {"Sam Spade the Detective Agent", "ABC", {}, "Sam Spade the Detec (ABC)"},
      {"Sam Spade the Detective Agent", "ABC", sam, "Sam Spade the Det10 (ABC)"},
      {"Gandalf The Grey Wizard", "ABCDE", {}, "Gandalf The Grey (ABCDE)"},
      {"Gandalf The Grey Wizard", "ABCDE", {"Gandalf The Grey (ABCDE)"}, "Gandalf The Grey2 (ABCDE)"},
      {"@Bob\"^\\", "ABC", {}, "Bob (ABC)"},
      {"[x]", "ABC", {}, "x (ABC)"},
      {"12345678901234567890", "ABCDEFGH", {}, "12345678901234 (ABCDEFGH)"},
  };
  for (const Case& c : cases) {
    std::string got = backendAlias(c.name, c.tag, takenFrom(c.taken));
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_LE(got.size(), 25u) << c.name;
  }
}

TEST(BackendAlias, NeverReturnsATakenAlias) {
  std::set<std::string> taken;
  auto isTaken = [&](const std::string& c) { return taken.count(toLower(c)) > 0; };
  for (int i = 0; i < 120; ++i) {
    std::string alias = backendAlias("Abcdefghijklmnopqrstuvwxyz", "ABC", isTaken);
    ASSERT_EQ(taken.count(toLower(alias)), 0u) << alias;
    EXPECT_LE(alias.size(), 25u) << alias;
    taken.insert(toLower(alias));
  }
}

}  // namespace
}  // namespace hub
