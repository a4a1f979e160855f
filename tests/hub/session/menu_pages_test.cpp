// The menu beyond the classic screen: the keys a terminal sends, the pages, the sections, the
// search, the place kept between doors, and every screen as an 80x24 terminal (pyte, not ours)
// shows it.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/base/quote.h"
#include "src/hub/session/key_decoder.h"
#include "src/hub/session/menu.h"
#include "src/hub/session/screen_text.h"
#include "tests/support/process.h"
#include "tests/support/streams.h"
#include "tests/support/temp_dir.h"

namespace hub::session {
namespace {

using namespace std::chrono_literals;

// The keys as text: runes as they are, the others by name in angle brackets.
std::string keysOf(const std::vector<std::string>& chunks, bool abandonAtEnd = false) {
  keyDecoder d;
  std::vector<menuKey> keys;
  for (const std::string& c : chunks) d.feed(c, keys);
  if (abandonAtEnd) d.abandon(keys);
  std::string out;
  for (const menuKey& k : keys) {
    switch (k.kind) {
      case menuKey::Kind::rune:
        if (k.r == 0xFFFD) {
          out += "<bad>";
        } else {
          base::appendRune(out, k.r);
        }
        break;
      case menuKey::Kind::up: out += "<up>"; break;
      case menuKey::Kind::down: out += "<down>"; break;
      case menuKey::Kind::right: out += "<right>"; break;
      case menuKey::Kind::left: out += "<left>"; break;
      case menuKey::Kind::pageUp: out += "<pgup>"; break;
      case menuKey::Kind::pageDown: out += "<pgdn>"; break;
      case menuKey::Kind::other: out += "<other>"; break;
    }
  }
  return out;
}

TEST(KeyDecoder, SequencesWholeAndSplit) {
  struct Case {
    std::vector<std::string> chunks;
    std::string want;
  } cases[] = {
      {{"\033[A\033[B\033[C\033[D"}, "<up><down><right><left>"},
      {{"\033", "[", "A"}, "<up>"},
      {{"\033[", "B"}, "<down>"},
      {{"\033O", "C"}, "<right>"},
      {{"\033OD"}, "<left>"},
      {{"\033[1;5C"}, "<right>"},                 // ctrl+right
      {{"\033[5~\033[6", "~"}, "<pgup><pgdn>"},
      {{"\033[15~", "\033OP", "\033[[A"}, "<other><other><other>"},  // F5, F1 (xterm, Linux console)
      {{"\033[H\033[4~\033[Z"}, "<other><other><other>"},           // Home, End, shift+tab
      {{"a\033[Ab"}, "a<up>b"},
      {{"\0333"}, "3"},                           // a lone ESC takes no key with it
      {{"\033\033[D"}, "<left>"},
      {{"\033[12", "34", "5~x"}, "<other>x"},
      {{"\033[\r"}, "\r"},                        // a sequence cut off by a control character
      {{"\xc3", "\xa9"}, "\xc3\xa9"},             // a rune split across reads
      {{"\xe9\xbe", "\x8d"}, "\xe9\xbe\x8d"},
      {{"\xc3x"}, "<bad>x"},
      {{"\xff"}, "<bad>"},
  };
  for (const Case& c : cases) EXPECT_EQ(keysOf(c.chunks), c.want) << testing::PrintToString(c.chunks);
  // What is unfinished when the keys stop is dropped: no key of an escape sequence.
  EXPECT_EQ(keysOf({"\033["}, true), "");
  EXPECT_EQ(keysOf({"\033[1;"}, true), "");
  EXPECT_EQ(keysOf({"\xe9\xbe"}, true), "<bad>");
  keyDecoder d;
  std::vector<menuKey> keys;
  d.feed("\033[", keys);
  EXPECT_TRUE(d.pending());
  d.abandon(keys);
  d.feed("A", keys);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].r, U'A');
}

TEST(ScreenText, CutAtARuneWithAMark) {
  struct Case {
    std::string text;
    size_t columns;
    std::string want;
  } cases[] = {
      {"Trade Wars", 10, "Trade Wars"},
      {"Trade Wars 2002", 10, "Trade War~"},
      {"Ärger im Drachenland", 8, "Ärger i~"},
      {"龍の伝説", 8, "龍の伝説"},
      {"龍の伝説", 7, "龍の伝~"},
      {"龍の伝説", 6, "龍の~"},  // a wide rune that would pass the last column goes whole
      {"Cafe\xcc\x81 Noir", 5, "Cafe\xcc\x81~"},
      {"Evil\033[2J\r\n", 20, "Evil?[2J??"},
      {"ab\xff", 5, "ab?"},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    size_t used = 0;
    EXPECT_EQ(fitted(c.text, c.columns, &used), c.want) << c.text;
    EXPECT_LE(used, c.columns) << c.text;
  }
}

// A hub of count doors "Game 0001" on, code "g0001", in sections "Section 01" on when sections.
store::Hub gameHub(int count, int sections = 0) {
  store::Hub h = store::defaultHub();
  h.Settings.HubName = "Wendlow Games";
  for (int i = 1; i <= count; ++i) {
    store::Door d{fmt::format("g{:04}", i), fmt::format("Game {:04}", i), fmt::format("X{}", i), true};
    if (sections > 0) d.Section = fmt::format("Section {:02}", (i - 1) % sections + 1);
    h.Doors.push_back(d);
  }
  return h;
}

// The door number that key position j of page p shows: of every door, or of section s (0 on).
int doorAt(int sections, int s, size_t p, size_t j) {
  int m = static_cast<int>(p * kPageEntries + j);
  return sections == 0 ? m + 1 : s + 1 + sections * m;
}
// How many doors section s of count doors in sections holds.
int sectionSize(int count, int sections, int s) { return count / sections + (s < count % sections ? 1 : 0); }
size_t pagesOf(int entries) { return std::max<size_t>(1, (static_cast<size_t>(entries) + kPageEntries - 1) / kPageEntries); }

// The menu over a real connection, run to its end for each key: what it chose, what it sent.
struct MenuPages : ::testing::Test {
  test_support::StreamPair pair = test_support::streamPair();
  base::BufReader reader{*pair.a};
  store::Player player;
  std::map<std::string, long> playing;
  MenuPages() { player.ID = "[ABC]Bob"; }

  // Types keys (each string one write, a short pause between them) and runs the menu from place.
  std::optional<store::Door> choose(const store::Hub& h, menuPlace& place, const std::vector<std::string>& keys,
                                    std::string* seen = nullptr) {
    std::optional<store::Door> chosen;
    std::thread t([&] { chosen = menu(*pair.a, reader, h, player, 5s, place, [&] { return playing; }); });
    for (const std::string& k : keys) {
      EXPECT_FALSE(pair.b->write(k));
      std::this_thread::sleep_for(5ms);
    }
    t.join();
    auto got = test_support::readUntil(*pair.b, "\r\n", 5s);
    std::string all = got.ok() ? *got : "";
    // The rest of what the menu sent: its last line ends in "...\033[0m\r\n" or "Q\r\n".
    while (all.find("...\033[0m\r\n") == std::string::npos && all.find("Q\r\n") == std::string::npos) {
      auto more = test_support::readUntil(*pair.b, "\r\n", 5s);
      if (!more.ok()) break;
      all += *more;
    }
    if (seen) *seen = all;
    return chosen;
  }
};

// Every key that a screen shows starts its door, with and without sections: on the first, the
// second and the last page of the first, the second and the last list; the pages and sections
// are reached by the keys the screen names.
TEST_F(MenuPages, EveryKeyShownStartsItsDoor) {
  struct Case {
    int doors, sections;
  } cases[] = {{17, 0}, {34, 0}, {35, 0}, {120, 0}, {1000, 0}, {17, 3}, {34, 2}, {35, 1}, {120, 8}, {1000, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} doors, {} sections", c.doors, c.sections));
    store::Hub h = gameHub(c.doors, c.sections);
    const int lists = std::max(c.sections, 1);
    for (int s = 0; s < lists; ++s) {
      if (s > 1 && s < lists - 1) continue;
      const int size = c.sections == 0 ? c.doors : sectionSize(c.doors, c.sections, s);
      const size_t pages = pagesOf(size);
      for (size_t p = 0; p < pages; ++p) {
        if (p > 1 && p < pages - 1) continue;
        for (size_t j = 0; j < kPageEntries && p * kPageEntries + j < static_cast<size_t>(size); ++j) {
          // Into the section from the opening screen, to the page with ">", then the key.
          menuPlace place;
          std::vector<std::string> keys;
          if (c.sections > 0) {
            for (size_t q = 0; q < static_cast<size_t>(s) / kPageEntries; ++q) keys.push_back(">");
            keys.push_back(std::string(1, kMenuKeys[static_cast<size_t>(s) % kPageEntries]));
          }
          keys.push_back(std::string(p, '>'));
          if (keys.back().empty()) keys.pop_back();
          keys.push_back(std::string(1, static_cast<char>(std::tolower(kMenuKeys[j]))));
          std::string seen;
          std::string typed;  // in one read: the keys of one chunk are taken in order
          for (const std::string& k : keys) typed += k;
          std::optional<store::Door> door = choose(h, place, {typed}, &seen);
          const int want = doorAt(c.sections, s, p, j);
          ASSERT_TRUE(door) << "key " << kMenuKeys[j] << " of page " << p + 1 << ": " << seen;
          ASSERT_EQ(door->Code, fmt::format("g{:04}", want)) << "key " << kMenuKeys[j] << " of page " << p + 1;
          ASSERT_NE(seen.find(fmt::format("{}\r\n\r\n\033[0;37mStarting Game {:04}...\033[0m\r\n", kMenuKeys[j], want)),
                    std::string::npos);
          // The place is the screen the door was chosen from.
          EXPECT_EQ(place.inSection, c.sections > 0);
          EXPECT_EQ(place.doorsPage, p);
        }
      }
    }
  }
}

// Arrow keys and other escape sequences, whole or split across reads, choose nothing: on the
// classic screen they are ignored, on the paged screens the arrows turn pages.
TEST_F(MenuPages, EscapeSequencesAreNoDoorKeys) {
  const std::vector<std::vector<std::string>> sequences = {
      {"\033[A"}, {"\033[", "A"}, {"\033", "[A"}, {"\033OA"}, {"\033O", "B"}, {"\033[15~"}, {"\033[1", "5~"},
      {"\033[1;5", "D"}, {"\033OP"}, {"\033[[E"}};
  for (int doors : {12, 16}) {
    store::Hub h = gameHub(doors);
    for (const auto& seq : sequences) {
      menuPlace place;
      std::vector<std::string> keys = seq;
      keys.push_back("2");
      std::optional<store::Door> door = choose(h, place, keys);
      ASSERT_TRUE(door);
      EXPECT_EQ(door->Code, "g0002") << testing::PrintToString(seq);
    }
  }
  // Three pages: right, down and page down turn on; left, up and page up back; others nothing.
  store::Hub h = gameHub(100);
  struct Case {
    std::vector<std::string> keys;
    std::string want;
  } cases[] = {
      {{"\033[", "C", "1"}, "g0035"},
      {{"\033[B", "\033O", "B", "1"}, "g0069"},
      {{"\033[6~", "\033[6", "~", "\033[6~", "1"}, "g0069"},  // no page beyond the last
      {{">>", "\033[D", "1"}, "g0035"},
      {{">", "\033[5~", "\033OA", "1"}, "g0001"},
      {{"\033[15~\033[H\033[F\033[2~", "1"}, "g0001"},
      {{"\033OR1"}, "g0001"},
  };
  for (const Case& c : cases) {
    menuPlace place;
    std::optional<store::Door> door = choose(h, place, c.keys);
    ASSERT_TRUE(door) << testing::PrintToString(c.keys);
    EXPECT_EQ(door->Code, c.want) << testing::PrintToString(c.keys);
  }
}

// An escape key alone, or a sequence cut off, holds no key back for long: the digit after it
// chooses its door.
TEST_F(MenuPages, ALoneEscapeBlocksNothing) {
  store::Hub h = gameHub(40);
  std::optional<store::Door> chosen;
  menuPlace place;
  std::thread t([&] { chosen = menu(*pair.a, reader, h, player, 5s, place, nullptr); });
  ASSERT_FALSE(pair.b->write("\033["));
  std::this_thread::sleep_for(800ms);
  ASSERT_FALSE(pair.b->write("3"));
  t.join();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->Code, "g0003");
}

// Sections: a section opens its doors, 0 goes back to the sections; Q leaves from any screen.
TEST_F(MenuPages, SectionsBackAndQ) {
  store::Hub h = gameHub(120, 8);
  h.Doors.push_back(store::Door{"loner", "Loner", "LONER", true});  // no section: "Other games", last
  menuPlace place;
  std::string seen;
  EXPECT_FALSE(choose(h, place, {"3", "0", "q"}, &seen));
  EXPECT_NE(seen.find("Section 03"), std::string::npos);
  EXPECT_FALSE(place.inSection);
  std::optional<store::Door> door = choose(h, place, {"9", "1"});
  ASSERT_TRUE(door);
  EXPECT_EQ(door->Code, "loner");
  for (const std::vector<std::string>& keys :
       {std::vector<std::string>{"Q"}, {"2", "q"}, {"2", ">", "q"}, {"/", "x\r", "q"}}) {
    menuPlace fresh;
    EXPECT_FALSE(choose(h, fresh, keys)) << testing::PrintToString(keys);
  }
}

// The search: "/" asks for letters, Enter shows the doors whose names hold them (any case), and
// their keys start them; a backspace takes a letter back; Enter alone goes back.
TEST_F(MenuPages, FindingADoorByName) {
  store::Hub h = gameHub(200, 5);
  h.Doors.push_back(store::Door{"lord", "Legend of the Red Dragon (LORD)", "LORD", true, "Classics"});
  h.Doors.push_back(store::Door{"lord2", "LORD II: New World", "LORD2", true, "Classics"});
  menuPlace place;
  std::string seen;
  std::optional<store::Door> door = choose(h, place, {"/", "lorx\b", "d\r", "2"}, &seen);
  ASSERT_TRUE(door) << seen;
  EXPECT_EQ(door->Code, "lord2");
  EXPECT_NE(seen.find("Find a game by name: "), std::string::npos);
  EXPECT_NE(seen.find("Games with \"lord\""), std::string::npos);
  EXPECT_TRUE(place.finding);
  // The next menu comes back to the doors found.
  door = choose(h, place, {"1"});
  ASSERT_TRUE(door);
  EXPECT_EQ(door->Code, "lord");
  // "0" leaves them; Enter alone changes nothing; "game 019" holds 10 doors, on one page.
  door = choose(h, place, {"0", "/", "\r", "/GAME 019\r", "a"});
  ASSERT_TRUE(door);
  EXPECT_EQ(door->Code, "g0199");
}

// Each door shows how many play it now, as the registry counts them.
TEST_F(MenuPages, PlayersInEachDoor) {
  store::Hub h = gameHub(20);
  playing = {{"g0002", 3}, {"g0020", 12}};
  menuPlace place;
  std::string seen;
  EXPECT_FALSE(choose(h, place, {"q"}, &seen));
  EXPECT_NE(seen.find("Game 0002" + std::string(25, ' ') + "\033[1;32m3"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Game 0020" + std::string(24, ' ') + "\033[1;32m12"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Game 0001" + std::string(25, ' ') + "\033[1;30m0"), std::string::npos) << seen;
}

// A place the hub no longer has falls back: a section gone shows the sections, a page beyond the
// last shows the last.
TEST_F(MenuPages, APlaceTheHubNoLongerHas) {
  menuPlace place;
  place.inSection = true;
  place.section = "section 09";
  place.sectionsPage = 5;
  menuCatalogue c = catalogueOf(gameHub(120, 8));
  menuView v = viewOf(c, place);
  EXPECT_EQ(v.kind, menuView::Kind::sections);
  EXPECT_EQ(v.page, 0u);
  place.inSection = true;
  place.section = "section 02";
  place.doorsPage = 7;
  v = viewOf(c, place);
  EXPECT_EQ(v.kind, menuView::Kind::sectionDoors);
  EXPECT_EQ(v.heading, "Section 02");
  EXPECT_EQ(v.entries.size(), 15u);
}

// Every screen, fed to pyte's 80x24 terminal: nothing scrolls or wraps, the title is on the first
// line and the prompt on the cursor's, and each case's texts stand where a player sees them.
TEST(MenuOnATerminal, EveryScreenFits80x24) {
  test_support::TempDir dir;
  int written = 0;
  auto screen = [&](const std::string& label, const std::string& bytes, const std::string& title,
                    const std::vector<std::pair<std::string, std::string>>& entries,
                    const std::vector<std::string>& texts, bool capture = false) {
    nlohmann::json want = {{"label", label}, {"title", title}, {"texts", texts}, {"capture", capture}};
    want["entries"] = nlohmann::json::array();
    for (const auto& [k, e] : entries) want["entries"].push_back({k, e});
    std::string name = fmt::format("screen{:04}", written++);
    dir.write(name + ".ans", bytes);
    dir.write(name + ".json", want.dump());
  };
  std::map<std::string, long> playing = {{"g0005", 2}, {"g0040", 1}};
  const std::string id = "[ABC]Bob";

  struct Case {
    int doors, sections;
  } cases[] = {{16, 0}, {17, 0}, {34, 0}, {35, 0}, {120, 0}, {1000, 0}, {17, 3}, {34, 2}, {35, 1}, {120, 8}, {1000, 30}};
  for (const Case& c : cases) {
    store::Hub h = gameHub(c.doors, c.sections);
    menuCatalogue cat = catalogueOf(h);
    const std::string label = fmt::format("{} doors, {} sections", c.doors, c.sections);
    if (cat.classic()) {
      std::vector<std::pair<std::string, std::string>> entries;
      for (int i = 0; i < c.doors; ++i) entries.push_back({std::string(1, kMenuKeys[i]), fmt::format("Game {:04}", i + 1)});
      screen(label, menuOpening(h, id), "Wendlow Games", entries, {"Q) Return to your BBS"});
      continue;
    }
    const int lists = std::max(c.sections, 1);
    if (c.sections > 0) {
      const size_t pages = pagesOf(c.sections);
      for (size_t p = 0; p < pages; ++p) {
        menuPlace place;
        place.sectionsPage = p;
        std::vector<std::pair<std::string, std::string>> entries;
        for (size_t j = 0; j < kPageEntries && p * kPageEntries + j < static_cast<size_t>(c.sections); ++j) {
          int s = static_cast<int>(p * kPageEntries + j);
          entries.push_back({std::string(1, kMenuKeys[j]), fmt::format("Section {:02}", s + 1)});
        }
        std::vector<std::string> texts = {"Sections", fmt::format("{} games", sectionSize(c.doors, c.sections, 0))};
        screen(label + ", the sections", menuPage(h.Settings.HubName, id, cat, viewOf(cat, place), playing),
               "Wendlow Games", entries, texts, c.doors == 120 || c.doors == 1000);
      }
    }
    for (int s = 0; s < lists; ++s) {
      const int size = c.sections == 0 ? c.doors : sectionSize(c.doors, c.sections, s);
      const size_t pages = pagesOf(size);
      for (size_t p = 0; p < pages; ++p) {
        menuPlace place;
        place.inSection = c.sections > 0;
        place.section = fmt::format("section {:02}", s + 1);
        place.doorsPage = p;
        std::vector<std::pair<std::string, std::string>> entries;
        for (size_t j = 0; j < kPageEntries && p * kPageEntries + j < static_cast<size_t>(size); ++j) {
          entries.push_back({std::string(1, kMenuKeys[j]), fmt::format("Game {:04}", doorAt(c.sections, s, p, j))});
        }
        std::vector<std::string> texts = {"Q) Return to your BBS", "/) Find"};
        if (pages > 1) texts.push_back(fmt::format("page {} of {}", p + 1, pages));
        if (pages > 1) texts.push_back("<) Previous page  >) Next page");
        texts.push_back(c.sections > 0 ? fmt::format("Section {:02}", s + 1) : "All games");
        if (c.sections > 0) texts.push_back("0) Sections");
        screen(fmt::format("{}, {} page {} of {}", label, c.sections > 0 ? fmt::format("Section {:02}", s + 1) : "all games",
                           p + 1, pages),
               menuPage(h.Settings.HubName, id, cat, viewOf(cat, place), playing), "Wendlow Games", entries, texts,
               (c.doors == 120 && c.sections == 0 && p == 1) || (c.sections == 1 && p == 0));
      }
    }
    // The search: its prompt over the screen, and the doors found.
    menuPlace place;
    std::string asking = menuPage(h.Settings.HubName, id, cat, viewOf(cat, place), playing) + searchPrompt() + "game 01";
    screen(label + ", finding", asking, "Wendlow Games", {}, {"Find a game by name: game 01"}, c.doors == 120 && c.sections == 8);
    place.finding = true;
    place.search = "game 01";
    const int found = std::min(c.doors, 199) - 99 > 0 ? std::min(c.doors, 199) - 99 : 0;
    std::vector<std::pair<std::string, std::string>> entries;
    for (int i = 100; i <= std::min(c.doors, 133); ++i) entries.push_back({std::string(1, kMenuKeys[i - 100]), fmt::format("Game {:04}", i)});
    screen(label + fmt::format(", found ({} doors)", found), menuPage(h.Settings.HubName, id, cat, viewOf(cat, place), playing),
           "Wendlow Games", entries, {found > 0 ? "Games with \"game 01\"" : "No game has that in its name.", "0) Back"},
           c.doors == 1000 && c.sections == 0);
  }

  // Names that do not fit, names of more than one byte per character, and names a terminal would
  // take for commands.
  store::Hub h = gameHub(16);
  h.Settings.HubName = std::string(200, 'W');
  h.Doors.push_back(store::Door{"evil", "Evil\033[2J\r\nDoor", "EVIL", true});
  h.Doors.push_back(store::Door{"lord", "The Legend of the Red Dragon: Extended Edition", "LORD", true});
  h.Doors.push_back(store::Door{"aerger", "Ärger im Drachenland und anderswo", "AERGER", true});
  std::string dragons;
  for (int i = 0; i < 10; ++i) dragons += "龍の伝説";
  h.Doors.push_back(store::Door{"ryu", dragons, "RYU", true});
  menuCatalogue cat = catalogueOf(h);
  menuPlace place;
  const std::string wTitle = std::string(76, 'W') + "~";
  const std::string longID = "[ABCDEFGH]" + std::string(30, 'n');
  screen("long and multibyte names", menuPage(h.Settings.HubName, longID, cat, viewOf(cat, place), playing), wTitle,
         {{"1", "Evil?[2J??Door"}, {"2", "Game 0001"}, {"H", "Game 0016"}, {"I", "The Legend of the Red Dragon:~"},
          {"J", "Ärger im Drachenland und ande~"}, {"K", "龍の伝説龍の伝説龍の伝説龍の~"}},
         {longID}, true);
  // The classic screen keeps its bytes for names that fit; the hub name and a door name that
  // would not are cut.
  store::Hub few = gameHub(3);
  few.Settings.HubName = std::string(200, 'W');
  few.Doors.push_back(store::Door{"long", std::string(100, 'L'), "LONG", true});
  screen("classic, long names", menuOpening(few, id), wTitle, {{"4", std::string(74, 'L') + "~"}}, {});
  // Sections with long and multibyte names, on one column.
  store::Hub secs = gameHub(40, 4);
  secs.Doors[0].Section = std::string(100, 'S');
  secs.Doors[1].Section = "Jeux d'arcade à l'ancienne";
  secs.Doors.push_back(store::Door{"none", "No Section", "NONE", true});
  cat = catalogueOf(secs);
  menuPlace top;
  screen("sections with long names", menuPage(secs.Settings.HubName, id, cat, viewOf(cat, top), playing),
         "Wendlow Games", {{"1", "Jeux d'arcade à l'ancienne"}, {"6", std::string(63, 'S') + "~"}, {"7", "Other games"}},
         {"1 game", "9 games"});

  std::vector<std::string> argv = {"/usr/bin/python3", std::string(QUORVEL_SOURCE_DIR) + "/tests/scripts/menu_screens_check.py",
                                   dir.path()};
  if (const char* captures = std::getenv("QUORVEL_MENU_CAPTURES")) argv.push_back(captures);
  test_support::RunResult r = test_support::run(argv, {.timeout = 120s});
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_EQ(r.status.code, 0) << r.out << r.err;
  std::printf("%s", r.out.c_str());
}

}  // namespace
}  // namespace hub::session
