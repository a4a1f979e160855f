/*
 * Checks the door menu at three levels: the exact bytes of the screen, the decision made from a
 * chunk of typed bytes, and the whole menu over a connected stream pair. The connection tests run
 * the menu on its own thread while the test plays the peer at the other end. They build the
 * expected screen with menuScreen itself, so only the MenuScreen tests pin its layout. The thread
 * writes the chosen door, which the test reads only after the join.
 */
#include "src/hub/session/menu.h"

#include <thread>

#include <gtest/gtest.h>

#include "tests/support/streams.h"

namespace hub::session {
namespace {

using namespace std::chrono_literals;

const std::string kHead = "\033[2J\033[H\033[1;37;44m";
const std::string kTail = "\r\n \033[1;31mQ\033[0;37m) Return to your BBS\r\n\r\n\033[1;32m Choose: \033[0;37m";

store::Hub hubWithDoors(int count) {
  store::Hub h = store::defaultHub();
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "Door %02d", i + 1);
    h.Doors.push_back(store::Door{"d" + std::to_string(i + 1), name, "X" + std::to_string(i + 1), true});
  }
  return h;
}

TEST(MenuScreen, NoDoors) {
  // The title bar is 79 columns: the 9-byte name and its two spaces make 11, leaving 34 on each
  // side.
  std::string want = kHead + std::string(34, ' ') + " Quorvel X " + std::string(34, ' ') +
                     "\033[0m\r\n\r\n\033[1;30m Playing as \033[0;37m[ABC]Bob\033[0m\r\n\r\n"
                     "\033[0;37m No games are open right now.\r\n" + kTail;
  EXPECT_EQ(menuScreen("Quorvel X", "[ABC]Bob", {}), want);
}

TEST(MenuScreen, TitleCentring) {
  auto titleOf = [](const std::string& name) {
    std::string s = menuScreen(name, "[A]b", {});
    // kHead holds no plain reset sequence, so the first one found marks the end of the title bar.
    return s.substr(kHead.size(), s.find("\033[0m") - kHead.size());
  };
  // 10 bytes: 33 spaces before, 34 after.
  EXPECT_EQ(titleOf("0123456789"), std::string(33, ' ') + " 0123456789 " + std::string(34, ' '));
  // 77 bytes and two spaces fill the 79 columns exactly; one byte more overruns them, and the
  // padding must stop at zero.
  EXPECT_EQ(titleOf(std::string(77, 'n')), " " + std::string(77, 'n') + " ");
  EXPECT_EQ(titleOf(std::string(78, 'n')), " " + std::string(78, 'n') + " ");
  EXPECT_EQ(titleOf(""), std::string(38, ' ') + "  " + std::string(39, ' '));
}

TEST(MenuScreen, DoorLinesAndKeys) {
  store::Hub h = hubWithDoors(35);
  std::vector<store::Door> doors = menuDoors(h);
  // There are 34 keys, 1 to 9 and then A to Z without Q, which is kept for leaving; the 35th door
  // gets none.
  ASSERT_EQ(doors.size(), 34u);
  std::string s = menuScreen("H", "[A]b", doors);
  EXPECT_NE(s.find(" \033[1;33m1\033[0;37m) Door 01\r\n \033[1;33m2\033[0;37m) Door 02\r\n"), std::string::npos);
  EXPECT_NE(s.find(" \033[1;33mP\033[0;37m) Door 25\r\n \033[1;33mR\033[0;37m) Door 26\r\n"), std::string::npos);
  EXPECT_NE(s.find(" \033[1;33mZ\033[0;37m) Door 34\r\n\r\n \033[1;31mQ"), std::string::npos);
  EXPECT_EQ(s.find("Door 35"), std::string::npos);
  EXPECT_EQ(s.find("No games"), std::string::npos);
}

TEST(MenuChoice, Keys) {
  // The wanted value is a zero-based door index, -1 for leaving, or empty when no byte decides.
  // The first deciding byte wins: in "x3q" the x is skipped, 3 gives index 2 and the q is not
  // reached.
  struct Case {
    std::string chunk;
    size_t doors;
    std::optional<int> want;
    char key;
  } cases[] = {
      {"1", 3, 0, '1'},
      {"3", 3, 2, '3'},
      {"4", 3, std::nullopt, 0},
      {"0", 34, std::nullopt, 0},
      {"q", 3, -1, 'Q'},
      {"Q", 0, -1, 'Q'},
      {"x3q", 3, 2, '3'},
      {"a", 10, 9, 'A'},
      {"a", 9, std::nullopt, 0},
      {"r", 34, 25, 'R'},
      {"p", 34, 24, 'P'},
      {"z", 34, 33, 'Z'},
      {"\xff\xfe", 34, std::nullopt, 0},
      {"\xc3\xa9" "2", 3, 1, '2'},
      {"\r\n", 3, std::nullopt, 0},
      {"\xc4\xb1", 34, 17, 'I'},  // dotless i upper-cases to I
  };
  for (const Case& c : cases) {
    char key = 0;
    EXPECT_EQ(menuChoice(c.chunk, c.doors, key), c.want) << c.chunk;
    EXPECT_EQ(key, c.key) << c.chunk;
  }
}

// The menu over a real connection: keys typed by the peer, what the menu answers.
struct MenuFixture : ::testing::Test {
  test_support::StreamPair pair = test_support::streamPair();
  // Declared after pair, since members are initialised in order and this one binds to its stream.
  base::BufReader reader{*pair.a};
  store::Player player;
  MenuFixture() { player.ID = "[ABC]Bob"; }
};

TEST_F(MenuFixture, ChoosesADoorAfterIgnoredKeys) {
  store::Hub h = hubWithDoors(3);
  std::optional<store::Door> chosen;
  std::thread t([&] { chosen = menu(*pair.a, reader, h, player, 10s); });
  std::string screen = menuScreen(h.Settings.HubName, player.ID, menuDoors(h));
  ASSERT_TRUE(test_support::readExactly(*pair.b, screen.size()).ok());
  ASSERT_FALSE(pair.b->write("0"));
  // The pause lets "0" arrive as a chunk of its own, so the menu has to keep waiting after an
  // undecided read.
  std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(pair.b->write("x3q"));
  t.join();
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->Code, "d3");
  // The echo follows the screen directly, which also shows that the ignored 0 and x were not
  // echoed.
  std::string want = "3\r\n\r\n\033[0;37mStarting Door 03...\033[0m\r\n";
  base::Result<std::string> got = test_support::readExactly(*pair.b, want.size());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, want);
}

TEST_F(MenuFixture, IdleReturnsToTheBBS) {
  store::Hub h = hubWithDoors(1);
  // Starts out filled, so an empty result must come from the menu.
  std::optional<store::Door> chosen = store::Door{};
  auto start = std::chrono::steady_clock::now();
  std::thread t([&] { chosen = menu(*pair.a, reader, h, player, 150ms); });
  // A key that decides nothing restarts the idle time.
  std::this_thread::sleep_for(100ms);
  ASSERT_FALSE(pair.b->write("7"));
  t.join();
  // The key at about 100 ms moves the end to about 250 ms; without the restart it would come near
  // 150 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 240ms);
  EXPECT_FALSE(chosen);
  std::string screen = menuScreen(h.Settings.HubName, player.ID, menuDoors(h));
  std::string want = screen + "\r\n\r\nNo key pressed for 5 minutes - returning you to your BBS.\r\n";
  base::Result<std::string> got = test_support::readExactly(*pair.b, want.size());
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, want);
}

TEST_F(MenuFixture, PlayerGoneEndsSilently) {
  store::Hub h = hubWithDoors(2);
  std::optional<store::Door> chosen = store::Door{};
  std::thread t([&] { chosen = menu(*pair.a, reader, h, player, 10s); });
  std::string screen = menuScreen(h.Settings.HubName, player.ID, menuDoors(h));
  ASSERT_TRUE(test_support::readExactly(*pair.b, screen.size()).ok());
  (void)pair.b->closeWrite();
  t.join();
  EXPECT_FALSE(chosen);
  char byte;
  base::Result<size_t> after = reader.read(&byte, 1);
  EXPECT_TRUE(!after.ok() && after.error().isEOF()) << "the menu took nothing but the end";
  base::Error end;
  (void)pair.a->closeWrite();
  // Closing the menu's side lets this read reach its end; an empty result means nothing was sent
  // after the screen.
  EXPECT_EQ(test_support::readAll(*pair.b, 5s, &end), "");
}

}  // namespace
}  // namespace hub::session
