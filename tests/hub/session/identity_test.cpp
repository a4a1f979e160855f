#include "src/hub/session/identity.h"

#include <cctype>
#include <set>

#include <gtest/gtest.h>

#include "src/base/quote.h"
#include "src/hub/store/records.h"

namespace hub::session {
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
        if (base::ascii::equalFold(a, candidate)) return true;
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
      {"12345678901234567890", "ABCDEFGH", {}, "P1234567890123 (ABCDEFGH)"},
      // Nothing a shell or the Windows command interpreter reads as more than a letter.
      {"a$(id)", "ABC", {}, "aid (ABC)"},
      {"a`id`b", "ABC", {}, "aidb (ABC)"},
      {"x;rm -rf ~", "ABC", {}, "xrm -rf (ABC)"},
      {"Tom & Jerry's <b> %PATH%!", "ABC", {}, "Tom Jerrys b PATH (ABC)"},
      {"a{b}c*d?e/f:g'h(i)j", "ABC", {}, "abcdefghij (ABC)"},
      {"Joe.Smith,Jr_=+-", "ABC", {}, "Joe.Smith,Jr_=+- (ABC)"},
      // A letter first, and never two spaces in a row.
      {"2Pac", "ABC", {}, "P2Pac (ABC)"},
      {"2Pac", "ABC", {"P2Pac (ABC)"}, "P2Pac2 (ABC)"},
      {"-=1337=-", "ABC", {}, "P1337=- (ABC)"},
      {"Bob  Smith", "ABC", {}, "Bob Smith (ABC)"},
      {"Bob | | Smith", "ABC", {}, "Bob Smith (ABC)"},
      {"Bob |", "ABC", {}, "Bob (ABC)"},
      {"$$$ $$$", "ABC", {}, "Player (ABC)"},
  };
  for (const Case& c : cases) {
    std::string got = backendAlias(c.name, c.tag, takenFrom(c.taken));
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_LE(got.size(), 25u) << c.name;
  }
}

// What Synchronet asks of a new user's alias before it makes the account, and what keeps the alias
// plain inside a door's command line.
::testing::AssertionResult doorBBSTakes(const std::string& alias) {
  if (alias.empty() || alias.size() > 25) return ::testing::AssertionFailure() << "length " << alias.size();
  if (!std::isalpha(static_cast<unsigned char>(alias[0]))) return ::testing::AssertionFailure() << "first character";
  if (alias.back() == ' ') return ::testing::AssertionFailure() << "ends in a space";
  if (alias.find("  ") != std::string::npos) return ::testing::AssertionFailure() << "two spaces in a row";
  size_t open = alias.rfind(" (");
  if (open == std::string::npos || alias.back() != ')') return ::testing::AssertionFailure() << "no tag suffix";
  for (char c : alias.substr(0, open)) {
    bool plain = std::isalnum(static_cast<unsigned char>(c)) || std::string_view(" .,-_=+").find(c) != std::string_view::npos;
    if (!plain) return ::testing::AssertionFailure() << "character " << static_cast<int>(static_cast<unsigned char>(c));
  }
  return ::testing::AssertionSuccess();
}

TEST(BackendAlias, EveryAliasIsOneTheDoorBBSTakes) {
  // Every printable ASCII character in every position, runs of spaces, leading digits, the longest
  // names, and numbering past 9.
  std::vector<std::string> names = {"", " ", "9", "0 0", "a  b", "1 2 3 4 5 6 7 8 9 0 1 2 3 4 5"};
  for (char c = 0x20; c < 0x7F; ++c) {
    names.push_back(std::string(1, c));
    names.push_back(std::string(1, c) + "Bob");
    names.push_back("Bob" + std::string(1, c));
    names.push_back("Sam Spade" + std::string(1, c) + std::string(1, c) + "the Detective Agent");
  }
  for (std::string_view tag : {"AB", "ABC", "ABCDEFGH"}) {
    for (const std::string& name : names) {
      std::set<std::string> taken;
      for (int i = 0; i < 12; ++i) {
        std::string alias =
            backendAlias(name, tag, [&](const std::string& c) { return taken.count(base::ascii::toLower(c)) > 0; });
        ASSERT_TRUE(doorBBSTakes(alias)) << "name " << base::quote(name) << " gave " << base::quote(alias);
        taken.insert(base::ascii::toLower(alias));
      }
    }
  }
}

TEST(BackendAlias, NeverReturnsATakenAlias) {
  std::set<std::string> taken;
  auto isTaken = [&](const std::string& c) { return taken.count(base::ascii::toLower(c)) > 0; };
  for (int i = 0; i < 120; ++i) {
    std::string alias = backendAlias("Abcdefghijklmnopqrstuvwxyz", "ABC", isTaken);
    ASSERT_EQ(taken.count(base::ascii::toLower(alias)), 0u) << alias;
    EXPECT_LE(alias.size(), 25u) << alias;
    taken.insert(base::ascii::toLower(alias));
  }
}

// The alias that replaces one the door BBS will not take: the numbering of the sequence that holds
// the current alias goes on after it (also across visits); a refused alias gives way to one of the
// hub's own ("Player"), whose numbering goes on likewise.
TEST(ReplacementAlias, Table) {
  struct Case {
    std::string name, current;
    bool refused;
    std::set<std::string> taken;  // lower-cased, as in players.json
    std::string want;
  } cases[] = {
      {"Eve", "Eve (ABC)", false, {}, "Eve2 (ABC)"},
      {"Eve", "Eve4 (ABC)", false, {}, "Eve5 (ABC)"},  // not Eve (ABC) to Eve3 (ABC) again
      {"Eve", "Eve4 (ABC)", false, {"eve5 (abc)"}, "Eve6 (ABC)"},
      {"Eve", "eve2 (abc)", false, {}, "Eve3 (ABC)"},
      {"Sam Spade the Detective Agent", "Sam Spade the Dete9 (ABC)", false, {}, "Sam Spade the Det10 (ABC)"},
      {"Sysop", "Sysop (ABC)", true, {}, "Player (ABC)"},
      {"Sysop", "Sysop (ABC)", true, {"player (abc)"}, "Player2 (ABC)"},
      {"Sysop", "Player (ABC)", true, {}, "Player2 (ABC)"},
      {"Sysop", "Player2 (ABC)", false, {}, "Player3 (ABC)"},  // a foreign account where the hub's own was
      {"!!!", "Player (ABC)", false, {}, "Player2 (ABC)"},
      {"Eve", "Eve (XYZ)", false, {}, "Eve (ABC)"},  // not of this numbering: the first free one
      {"Eve", "Eve (XYZ)", true, {}, "Player (ABC)"},
  };
  for (const Case& c : cases) {
    std::string got = replacementAlias(c.name, "ABC", c.current, c.refused, [&](const std::string& a) {
      return c.taken.count(base::ascii::toLower(a)) > 0;
    });
    EXPECT_EQ(got, c.want) << c.name << " " << c.current << (c.refused ? " refused" : " taken");
  }
}

}  // namespace
}  // namespace hub::session
