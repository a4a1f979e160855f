// The door BBS's refusals of a logon: text.dat read as Synchronet writes it, the texts a terminal
// shows of them, and their watch over the door BBS's first bytes.
#include "src/hub/session/door_refusals.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace hub::session {
namespace {

// Lines as Synchronet 3.22a's ctrl/text.dat has them, with an entry that goes over three lines.
const char* const kTextDat =
    "\"\\1n\\1h\\1c\\xda\\xc4\\xc4\"\\                        001 MsgSubj\n"
    "    \"\\1n\\xc4\\xc4\"\\\n"
    "    \"\\xfa\\xfa\"\n"
    "\"Sorry, you have no more logons allowed today.\\r\\n\"     336 NoMoreLogons\n"
    "\"You can only logon once a day.\\r\\n\"                    337 R_Logons\n"
    "\"\\1_\\1b\\1h[\\1c@CHECKMARK@\\1b] \\1yEnter your full name or alias\\1\\\\: \\1w\"     338 EnterYourAlias\n"
    "\"You do not have sufficient access for this node.\"      388 NoNodeAccess\n"
    "\"\\1n\\1r\\1h\\1iYour account has expired!\\1n\\r\\n\"               645 AccountHasExpired\n";

TEST(TextDat, EntriesByNameWithTheirEscapes) {
  std::map<std::string, std::string> texts = parseTextDat(kTextDat);
  EXPECT_EQ(texts["MsgSubj"], "\x01n\x01h\x01" "c\xda\xc4\xc4\x01n\xc4\xc4\xfa\xfa");
  EXPECT_EQ(texts["NoMoreLogons"], "Sorry, you have no more logons allowed today.\r\n");
  EXPECT_EQ(texts["EnterYourAlias"], "\x01_\x01" "b\x01h[\x01" "c@CHECKMARK@\x01" "b] \x01yEnter your full name or alias\x01\\: \x01w");
  EXPECT_EQ(texts["AccountHasExpired"], "\x01n\x01r\x01h\x01iYour account has expired!\x01n\r\n");
  EXPECT_EQ(visibleText(texts["AccountHasExpired"]), "Your account has expired!");
  EXPECT_EQ(visibleText("\x1b[1;31mNo\x1b[0m \x07way\r\n"), "No way");
}

// 3.22a's texts are the defaults: for an empty or missing text.dat, and for a text it lacks; a
// sysop's changed text is the one looked for, and a blanked one is never looked for.
TEST(TextDat, TheDoorBBSsOwnTextsWithDefaults) {
  auto texts = [](std::string_view dat) {
    std::map<DoorRefusal, std::string> m;
    for (const RefusalText& t : refusalTextsOf(dat)) m[t.why] = t.visible;
    return m;
  };
  const std::map<DoorRefusal, std::string> stock = {
      {DoorRefusal::noFreeNode, "Sorry, all terminal nodes are in use or otherwise unavailable."},
      {DoorRefusal::noMoreLogons, "Sorry, you have no more logons allowed today."},
      {DoorRefusal::oneLogonADay, "You can only logon once a day."},
      {DoorRefusal::noNodeAccess, "You do not have sufficient access for this node."},
      {DoorRefusal::accountExpired, "Your account has expired!"},
  };
  EXPECT_EQ(texts(""), stock);
  EXPECT_EQ(texts(kTextDat), stock);
  std::map<DoorRefusal, std::string> changed = stock;
  changed[DoorRefusal::noMoreLogons] = "That's all for today, friend.";
  changed.erase(DoorRefusal::accountExpired);
  EXPECT_EQ(texts("\"\\1h\\1rThat's all for today, friend.\\r\\n\"   336 NoMoreLogons\n"
                  "\"\\1n\"   645 AccountHasExpired\n"),
            changed);

  test_support::TempDir dir;
  std::ofstream(dir.path() + "/text.dat") << "\"No room at the inn.\"   388 NoNodeAccess\n";
  std::vector<RefusalText> fromFile = refusalTexts(dir.path());
  ASSERT_EQ(fromFile.size(), 5u);
  EXPECT_EQ(fromFile[3].visible, "No room at the inn.");
  EXPECT_EQ(refusalTexts(dir.path() + "/nowhere").size(), 5u);
  EXPECT_EQ(refusalTexts("").size(), 5u);
}

TEST(RefusalWatch, FindsTheDoorBBSsLastLineHoweverItComes) {
  const std::string kBanner = "\r\nSynchronet BBS for Linux  Version 3.22\r\n";
  const std::string kFull = "\r\nSorry, all terminal nodes are in use or otherwise unavailable.\r\nPlease try again later.\r\n";
  const std::string kExpired = "\x1b[0m\x1b[31m\x1b[1mYour account \x1b[5mhas expired!\x1b[0m\r\n";
  const struct {
    const char* what;
    std::string bytes;
    DoorRefusal want;
  } cases[] = {
      {"full", kBanner + kFull, DoorRefusal::noFreeNode},
      {"colours inside", kBanner + kExpired, DoorRefusal::accountExpired},
      {"a game", kBanner + "TESTDOOR ready\r\n", DoorRefusal::none},
      {"a game that goes on past the words", kBanner + "You can only logon once a day.\r\n" + std::string(81, '='),
       DoorRefusal::none},
      {"past the watched bytes", std::string(RefusalWatch::kWatched, ' ') + kFull, DoorRefusal::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t piece : {c.bytes.size(), size_t{1}, size_t{7}}) {
      RefusalWatch w(refusalTextsOf(""));
      for (size_t i = 0; i < c.bytes.size(); i += piece) w.see(std::string_view(c.bytes).substr(i, piece));
      EXPECT_EQ(w.refusal(), c.want) << "in pieces of " << piece;
    }
  }
}

TEST(RefusalReason, InTheOperatorsWords) {
  EXPECT_EQ(refusalReason(DoorRefusal::noFreeNode, "Bob (ABC)"), "door BBS has no free node");
  EXPECT_EQ(refusalReason(DoorRefusal::noMoreLogons, "Bob (ABC)"), "door BBS has no more logons today for \"Bob (ABC)\"");
}

}  // namespace
}  // namespace hub::session
