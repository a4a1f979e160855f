#include "src/hub/session/menu.h"

#include <fmt/format.h>

#include "src/base/letter_case.h"
#include "src/base/quote.h"
#include "src/hub/session/keys.h"

namespace hub::session {
namespace {

constexpr size_t kTitleColumns = 79;

}  // namespace

std::vector<store::Door> menuDoors(const store::Hub& hub) {
  std::vector<store::Door> doors = hub.EnabledDoors();
  if (doors.size() > kMenuKeys.size()) doors.resize(kMenuKeys.size());
  return doors;
}

std::string menuScreen(std::string_view hubName, std::string_view playerID, const std::vector<store::Door>& doors) {
  std::string title = fmt::format(" {} ", hubName);
  size_t before = title.size() < kTitleColumns ? (kTitleColumns - title.size()) / 2 : 0;
  size_t after = title.size() < kTitleColumns ? kTitleColumns - title.size() - before : 0;

  std::string s = "\033[2J\033[H\033[1;37;44m";
  s.append(before, ' ');
  s += title;
  s.append(after, ' ');
  s += "\033[0m\r\n\r\n";
  s += fmt::format("{} Playing as {}{}{}\r\n\r\n", "\033[1;30m", "\033[0;37m", playerID, "\033[0m");
  if (doors.empty()) s += "\033[0;37m No games are open right now.\r\n";
  for (size_t i = 0; i < doors.size() && i < kMenuKeys.size(); ++i) {
    s += fmt::format(" {}{}{}) {}\r\n", "\033[1;33m", kMenuKeys[i], "\033[0;37m", doors[i].Name);
  }
  s += fmt::format("\r\n {}Q{}) Return to your BBS\r\n\r\n{} Choose: {}", "\033[1;31m", "\033[0;37m", "\033[1;32m",
                   "\033[0;37m");
  return s;
}

std::optional<int> menuChoice(std::string_view chunk, size_t count, char& key) {
  while (!chunk.empty()) {
    auto [r, size] = base::decodeRune(chunk);
    chunk.remove_prefix(size);
    char32_t up = base::upperToASCII(r);
    if (up == 'Q') {
      key = 'Q';
      return -1;
    }
    if (up >= 0x80) continue;  // the replacement character and every other rune match nothing
    size_t pos = kMenuKeys.find(static_cast<char>(up));
    if (pos != std::string_view::npos && pos < count) {
      key = static_cast<char>(up);
      return static_cast<int>(pos);
    }
  }
  return std::nullopt;
}

std::optional<store::Door> menu(base::Stream& channel, base::BufReader& keys, const store::Hub& hub,
                                const store::Player& player, std::chrono::milliseconds idle, bool* idledOut) {
  std::vector<store::Door> doors = menuDoors(hub);
  (void)channel.write(menuScreen(hub.Settings.HubName, player.ID, doors));
  std::string chunk;
  for (;;) {
    // The idle limit counts from the last key, as the player sees it.
    switch (readKeys(keys, chunk, std::chrono::steady_clock::now() + idle)) {
      case KeysRead::timedOut:
        (void)channel.write("\r\n\r\nNo key pressed for 5 minutes - returning you to your BBS.\r\n");
        if (idledOut != nullptr) *idledOut = true;
        return std::nullopt;
      case KeysRead::gone:
        return std::nullopt;
      case KeysRead::typed:
        break;
    }
    char key = 0;
    std::optional<int> choice = menuChoice(chunk, doors.size(), key);
    if (!choice) continue;
    if (*choice < 0) {
      (void)channel.write("Q\r\n");
      return std::nullopt;
    }
    const store::Door& door = doors[static_cast<size_t>(*choice)];
    (void)channel.write(fmt::format("{}\r\n\r\n{}Starting {}...{}\r\n", key, "\033[0;37m", door.Name, "\033[0m"));
    return door;
  }
}

}  // namespace hub::session
