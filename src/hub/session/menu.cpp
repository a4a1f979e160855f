#include "src/hub/session/menu.h"

#include <fmt/format.h>

#include "src/base/letter_case.h"
#include "src/base/quote.h"
#include "src/hub/session/key_decoder.h"
#include "src/hub/session/keys.h"
#include "src/hub/session/screen_text.h"

namespace hub::session {
namespace {

constexpr size_t kTitleColumns = 79;
constexpr size_t kDoorNameColumns = 75;  // the classic screen's " K) " and the name
constexpr size_t kPlayerColumns = 67;    // after " Playing as "
// How long an escape sequence may wait for its next byte: a terminal sends a key's sequence at
// once, so a sequence left unfinished this long was an escape key alone, or cut off.
constexpr std::chrono::milliseconds kSequenceWait{500};

// What menuRun::take answers for Q: no door.
constexpr const store::Door* kBackToTheBBS = nullptr;

// The classic screen's key for a rune: the index of the door among count, -1 for Q, or none.
std::optional<int> classicKey(char32_t r, size_t count, char& key) {
  char32_t up = base::upperToASCII(r);
  if (up == 'Q') {
    key = 'Q';
    return -1;
  }
  if (up >= 0x80) return std::nullopt;  // the replacement character and every other rune match nothing
  size_t pos = kMenuKeys.find(static_cast<char>(up));
  if (pos == std::string_view::npos || pos >= count) return std::nullopt;
  key = static_cast<char>(up);
  return static_cast<int>(pos);
}

// The doors of the classic screen (at most kClassicDoors).
std::vector<store::Door> classicDoors(const menuCatalogue& catalogue) {
  std::vector<store::Door> doors;
  for (const store::Door* d : catalogue.doors) doors.push_back(*d);
  return doors;
}

// The page an arrow or page key turns to: back, on, or none.
int pageStep(menuKey::Kind kind) {
  switch (kind) {
    case menuKey::Kind::left:
    case menuKey::Kind::up:
    case menuKey::Kind::pageUp:
      return -1;
    case menuKey::Kind::right:
    case menuKey::Kind::down:
    case menuKey::Kind::pageDown:
      return 1;
    default:
      return 0;
  }
}

std::string startingLine(char key, std::string_view name) {
  return fmt::format("{}\r\n\r\n{}Starting {}...{}\r\n", key, "\033[0;37m", name, "\033[0m");
}

// One run of the menu: its screens, the keys it has read, what it writes.
class menuRun {
 public:
  menuRun(const store::Hub& hub, const store::Player& player, menuPlace& place, const playingNow& playing)
      : hub_(hub), player_(player), place_(place), playing_(playing), catalogue_(catalogueOf(hub)) {}

  // The screen as the place shows it.
  std::string screen() {
    if (catalogue_.classic()) {
      return menuScreen(titleName(hub_.Settings.HubName), fitted(player_.ID, kPlayerColumns), classicDoors(catalogue_));
    }
    view_ = viewOf(catalogue_, place_);
    std::map<std::string, long> now = playing_ ? playing_() : std::map<std::string, long>();
    return menuPage(hub_.Settings.HubName, player_.ID, catalogue_, view_, now);
  }

  // Takes the keys of one chunk in order. Returns the door chosen (kBackToTheBBS: Q) or nothing
  // when the menu goes on; out gets what the player is to see.
  std::optional<const store::Door*> take(const std::vector<menuKey>& keys, std::string& out) {
    bool redraw = false;
    for (const menuKey& k : keys) {
      if (typing_) {
        typeSearch(k, out, redraw);
        continue;
      }
      if (k.kind != menuKey::Kind::rune) {
        if (!catalogue_.classic()) turnPage(pageStep(k.kind), redraw);
        continue;
      }
      if (catalogue_.classic()) {
        char key = 0;
        std::optional<int> choice = classicKey(k.r, catalogue_.doors.size(), key);
        if (!choice) continue;
        if (*choice < 0) {
          out += "Q\r\n";
          return kBackToTheBBS;
        }
        const store::Door& door = *catalogue_.doors[static_cast<size_t>(*choice)];
        out += startingLine(key, door.Name);
        return &door;
      }
      char32_t up = base::upperToASCII(k.r);
      if (up == 'Q') {
        out += "Q\r\n";
        return kBackToTheBBS;
      }
      if (up == '<') {
        turnPage(-1, redraw);
      } else if (up == '>') {
        turnPage(1, redraw);
      } else if (up == '/') {
        typing_ = true;
        letters_.clear();
        out += pendingScreen(redraw);  // the screen stays; its prompt's row asks for the letters
        out += searchPrompt();
      } else if (up == '0') {
        if (view_.kind == menuView::Kind::found) {
          place_.finding = false;
          redraw = true;
        } else if (view_.kind == menuView::Kind::sectionDoors) {
          place_.inSection = false;
          redraw = true;
        }
      } else if (up < 0x80) {
        size_t pos = kMenuKeys.find(static_cast<char>(up));
        if (pos == std::string_view::npos || pos >= view_.entries.size()) continue;
        if (view_.kind == menuView::Kind::sections) {
          place_.inSection = true;
          place_.section = catalogue_.sections[view_.entries[pos]].key;
          place_.doorsPage = 0;
          refresh();
          redraw = true;
          continue;
        }
        const store::Door& door = *catalogue_.doors[view_.entries[pos]];
        out += startingLine(static_cast<char>(up), fitted(door.Name, kDoorNameColumns - 9));
        return &door;
      }
      refresh();
    }
    out += pendingScreen(redraw);
    return std::nullopt;
  }

 private:
  // The screen when it is to be drawn anew, else nothing.
  std::string pendingScreen(bool& redraw) {
    if (!redraw) return "";
    redraw = false;
    return screen();
  }
  // The view brought up to date with the place, without drawing it.
  void refresh() {
    if (!catalogue_.classic()) view_ = viewOf(catalogue_, place_);
  }

  void turnPage(int by, bool& redraw) {
    if (by == 0) return;
    size_t& page = view_.kind == menuView::Kind::found      ? place_.foundPage
                   : view_.kind == menuView::Kind::sections ? place_.sectionsPage
                                                            : place_.doorsPage;
    if (by < 0 && page > 0) {
      --page;
      redraw = true;
    } else if (by > 0 && page + 1 < view_.pages) {
      ++page;
      redraw = true;
    }
    refresh();
  }

  // A key while the player types the letters to find.
  void typeSearch(const menuKey& k, std::string& out, bool& redraw) {
    if (k.kind != menuKey::Kind::rune) return;
    if (k.r == '\r' || k.r == '\n') {
      typing_ = false;
      if (!letters_.empty()) {
        place_.finding = true;
        place_.search = letters_;
        place_.foundPage = 0;
      }
      redraw = true;
      refresh();
      return;
    }
    if (k.r == 0x08 || k.r == 0x7F) {
      if (letters_.empty()) return;
      size_t start = letters_.size() - 1;
      while (start > 0 && (static_cast<unsigned char>(letters_[start]) & 0xC0) == 0x80) --start;
      size_t columns = textColumns(std::string_view(letters_).substr(start));
      letters_.resize(start);
      for (size_t i = 0; i < columns; ++i) out += "\b \b";
      return;
    }
    if (k.r < 0x20 || k.r == 0xFFFD || (k.r >= 0x7F && k.r < 0xA0)) return;
    std::string rune;
    base::appendRune(rune, k.r);
    if (textColumns(letters_) + runeColumns(k.r) > kSearchColumns) return;
    letters_ += rune;
    out += rune;
  }

  const store::Hub& hub_;
  const store::Player& player_;
  menuPlace& place_;
  const playingNow& playing_;
  menuCatalogue catalogue_;
  menuView view_;
  bool typing_ = false;  ///< the player types the letters of a search
  std::string letters_;  ///< those letters so far
};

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
    s += fmt::format(" {}{}{}) {}\r\n", "\033[1;33m", kMenuKeys[i], "\033[0;37m",
                     fitted(doors[i].Name, kDoorNameColumns));
  }
  s += fmt::format("\r\n {}Q{}) Return to your BBS\r\n\r\n{} Choose: {}", "\033[1;31m", "\033[0;37m", "\033[1;32m",
                   "\033[0;37m");
  return s;
}

std::string menuOpening(const store::Hub& hub, std::string_view playerID) {
  menuPlace place;
  menuCatalogue catalogue = catalogueOf(hub);
  if (catalogue.classic()) {
    return menuScreen(titleName(hub.Settings.HubName), fitted(playerID, kPlayerColumns), classicDoors(catalogue));
  }
  return menuPage(hub.Settings.HubName, playerID, catalogue, viewOf(catalogue, place), {});
}

std::optional<int> menuChoice(std::string_view chunk, size_t count, char& key) {
  keyDecoder decoder;
  std::vector<menuKey> keys;
  decoder.feed(chunk, keys);
  decoder.abandon(keys);
  for (const menuKey& k : keys) {
    if (k.kind != menuKey::Kind::rune) continue;
    if (std::optional<int> choice = classicKey(k.r, count, key)) return choice;
  }
  return std::nullopt;
}

std::optional<store::Door> menu(base::Stream& channel, base::BufReader& keys, const store::Hub& hub,
                                const store::Player& player, std::chrono::milliseconds idle, menuPlace& place,
                                const playingNow& playing, bool* idledOut) {
  menuRun run(hub, player, place, playing);
  (void)channel.write(run.screen());
  keyDecoder decoder;
  std::vector<menuKey> pressed;
  std::string chunk;
  // The idle limit counts from the last key, as the player sees it.
  auto idleEnd = std::chrono::steady_clock::now() + idle;
  for (;;) {
    const bool sequence = decoder.pending();
    auto until = sequence ? std::min(idleEnd, std::chrono::steady_clock::now() + kSequenceWait) : idleEnd;
    pressed.clear();
    switch (readKeys(keys, chunk, until)) {
      case KeysRead::timedOut:
        if (sequence && std::chrono::steady_clock::now() < idleEnd) {
          decoder.abandon(pressed);  // an escape key alone, or a sequence cut off: no key
          break;
        }
        (void)channel.write("\r\n\r\nNo key pressed for 5 minutes - returning you to your BBS.\r\n");
        if (idledOut != nullptr) *idledOut = true;
        return std::nullopt;
      case KeysRead::gone:
        return std::nullopt;
      case KeysRead::typed:
        idleEnd = std::chrono::steady_clock::now() + idle;
        decoder.feed(chunk, pressed);
        break;
    }
    std::string out;
    std::optional<const store::Door*> chosen = run.take(pressed, out);
    if (!out.empty()) (void)channel.write(out);
    if (!chosen) continue;
    if (*chosen == nullptr) return std::nullopt;
    return **chosen;
  }
}

std::optional<store::Door> menu(base::Stream& channel, base::BufReader& keys, const store::Hub& hub,
                                const store::Player& player, std::chrono::milliseconds idle, bool* idledOut) {
  menuPlace place;
  return menu(channel, keys, hub, player, idle, place, nullptr, idledOut);
}

}  // namespace hub::session
