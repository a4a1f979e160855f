#include "src/hub/session/game_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace hub::session {
namespace {

using namespace std::chrono_literals;
using Clock = KeyClock::Clock;

// Each piece arrives one second after the one before; the time of the last key, in seconds from
// the first piece (-1: none).
TEST(KeyClock, TellsKeysFromTheTerminalsReplies) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    int lastKey;
  } cases[] = {
      {"a key", {"x"}, 0},
      {"keys, then a cursor position report", {"a", "\x1b[24;80R"}, 0},
      {"a report cut in pieces", {"k", "\x1b", "[24;", "80R"}, 0},
      {"device attributes", {"k", "\x1b[?1;2c", "\x1b[?62;1;6c"}, 0},
      {"NUL bytes", {"k", std::string(3, '\0')}, 0},
      {"only replies", {"\x1b[1;1R", std::string(1, '\0'), "\x1b[?1;0c"}, -1},
      {"an arrow key", {"\x1b[24;80R", "\x1b[A"}, 1},
      {"a function key", {"\x1b[24;80R", "\x1b[15~"}, 1},
      {"a lone ESC, then a key", {"\x1b", "x"}, 1},  // ESC is a key at its time, x at its own
      {"ESC waiting for the rest", {"k", "\x1b"}, 1},
      {"a key behind a reply in one read", {"\x1b[2;3Rq"}, 0},
  };
  const Clock::time_point t0 = Clock::now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyClock clock;
    for (size_t i = 0; i < c.pieces.size(); ++i) clock.saw(c.pieces[i], t0 + std::chrono::seconds(i));
    if (c.lastKey < 0) {
      EXPECT_FALSE(clock.lastKey());
    } else {
      ASSERT_TRUE(clock.lastKey());
      EXPECT_EQ(*clock.lastKey() - t0, std::chrono::seconds(c.lastKey));
    }
  }
}

// The door BBS's refusal is caught however its bytes are cut, and nothing of it or after it passes.
TEST(LogonWatch, CatchesTheRefusalInAnyPieces) {
  const std::string banner = std::string("\0\r\nSynchronet BBS for Linux  Version 3.22\r\n", 43);
  for (const std::string& said : {std::string("\x07Invalid Logon\r\n\r\nPassword: "),
                                  std::string("\r\nUNKNOWN USER: Bob (ABC)\r\nNew user")}) {
    const std::string all = banner + said;
    for (size_t cut : {size_t{1}, size_t{2}, size_t{5}, size_t{7}, all.size()}) {
      SCOPED_TRACE(testing::Message() << said << " in pieces of " << cut);
      LogonWatch watch;
      std::string passed;
      for (size_t at = 0; at < all.size(); at += cut) {
        std::string piece = all.substr(at, cut);
        size_t n = watch.pass(piece);
        passed += piece.substr(0, n);
        if (n < piece.size()) break;
      }
      EXPECT_FALSE(watch.refusal().empty());
      // The banner passes; the prompt or the registration never does.
      EXPECT_EQ(passed.substr(0, banner.size()), banner);
      EXPECT_EQ(passed.find("Password"), std::string::npos);
      EXPECT_EQ(passed.find("New user"), std::string::npos);
      EXPECT_LE(passed.size(), banner.size() + said.find_first_of("IU") + 12);  // never the whole text
    }
  }
}

TEST(LogonWatch, LeavesAGameAlone) {
  LogonWatch watch;
  std::string start = "\x1b[2JLogging on to My BBS as Bob (ABC) ...\r\n";
  EXPECT_EQ(watch.pass(start), start.size());
  std::string filler(LogonWatch::kWatched, '.');
  EXPECT_EQ(watch.pass(filler), filler.size());
  std::string later = "The UNKNOWN USER of the dungeon: Invalid Logon!";  // a game's text, past the login
  EXPECT_EQ(watch.pass(later), later.size());
  EXPECT_TRUE(watch.refusal().empty());
}

TEST(LastScreen, StaysUnlessThePlayerEndedTheGame) {
  const Timing timing;  // short play 5 s, terminal detection 5 s, player's end 3 s
  const Clock::time_point closed = Clock::now();
  struct Case {
    const char* name;
    std::chrono::seconds lasted;
    std::optional<std::chrono::seconds> keyBeforeClose;
    bool stays;
  } cases[] = {
      {"a door that ends at once", 0s, std::nullopt, true},
      {"one that ends at once after a silent terminal's detection", 6s, std::nullopt, true},
      {"keys typed while it started", 6s, 1s, true},
      {"a door that ends on its own", 60s, 30s, true},
      {"a door that ends on its own, never a key", 60s, std::nullopt, true},
      {"the player quit", 60s, 1s, false},
      {"the player quit, the door took its time", 60s, 3s, false},
      {"the key long before", 60s, 4s, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Clock::time_point> key;
    if (c.keyBeforeClose) key = closed - *c.keyBeforeClose;
    EXPECT_EQ(keepLastScreen(c.lasted, key, closed, timing), c.stays);
  }
}

}  // namespace
}  // namespace hub::session
