/*
 * Builds the paged menu as data first and text second. catalogueOf sorts the enabled doors and
 * groups them into sections; viewOf picks the screen for a menuPlace and cuts its list to one
 * page; menuPage turns that view into a single string with colours and padding. The stages pass
 * indexes into the catalogue rather than doors, so a view is only meaningful with the catalogue it
 * was made from. The menuPlace is the one state that outlives a screen, and viewOf corrects it
 * while reading it.
 */
#include "src/hub/session/menu_screens.h"

#include <algorithm>

#include <fmt/format.h>

#include "src/base/letter_case.h"
#include "src/hub/session/screen_text.h"

namespace hub::session {
namespace {

constexpr size_t kColumns = 79;     // the screen's width in use: the 80th column is never written
constexpr size_t kTitleRoom = 77;   // the hub name's columns in the title, with a space on each side
constexpr size_t kCellColumns = 39; // one of two columns, one space between them
constexpr size_t kKeyColumns = 4;   // " K) "
constexpr size_t kCountColumns = 4;     // the players in a door
constexpr size_t kSizeColumns = 10;     // the doors of a section: "1000 games"
// Four digits fill kCountColumns exactly, and "9999 games" fills the ten of kSizeColumns, so a
// larger number would push a cell past its width.
constexpr long kMostShown = 9999;       // a count beyond is shown as this

constexpr std::string_view kKeyColour = "\033[1;33m";
constexpr std::string_view kTextColour = "\033[0;37m";
constexpr std::string_view kHeadingColour = "\033[1;36m";
constexpr std::string_view kNobodyColour = "\033[1;30m";
constexpr std::string_view kPlayingColour = "\033[1;32m";
constexpr std::string_view kSizeColour = "\033[0;36m";

// The indexes 0..n-1.
std::vector<size_t> all(size_t n) {
  std::vector<size_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = i;
  return v;
}

// The page of list that place's page names (brought into range) in view.
void paginate(menuView& view, const std::vector<size_t>& list, size_t& page) {
  // Rounds up, with one page even for an empty list: 34 doors give 1 page, 35 give (35 + 33) / 34
  // = 2. That minimum also keeps pages - 1 below from wrapping.
  view.pages = std::max<size_t>(1, (list.size() + kPageEntries - 1) / kPageEntries);
  // page is a reference into the caller's menuPlace, so the corrected number is kept for the next
  // screen.
  page = std::min(page, view.pages - 1);
  view.page = page;
  const size_t first = page * kPageEntries;
  const size_t last = std::min(list.size(), first + kPageEntries);
  if (first < last) {
    view.entries.assign(list.begin() + static_cast<std::ptrdiff_t>(first),
                        list.begin() + static_cast<std::ptrdiff_t>(last));
  }
}

// One entry: " K) name      right", cellColumns wide.
void appendCell(std::string& s, char key, std::string_view name, size_t cellColumns, std::string_view rightColour,
                std::string_view right, size_t rightColumns) {
  // In a 39-column cell a door's name gets 39 - 4 - 1 - 4 = 30 columns and a section's 39 - 4 - 1
  // - 10 = 24.
  const size_t nameColumns = cellColumns - kKeyColumns - 1 - rightColumns;
  size_t used = 0;
  std::string shown = fitted(name, nameColumns, &used);
  s += ' ';
  s += kKeyColour;
  s += key;
  s += kTextColour;
  s += ") ";
  s += shown;
  // Pads by the columns the name used, not its bytes, and right-aligns the last field: a 5-column
  // name with count "12" gets 30 - 5 + 1 + 2 = 28 spaces, making 4 + 5 + 28 + 2 = 39. right is
  // plain ASCII, so its size is its width; the min keeps the unsigned subtraction from wrapping.
  s.append(nameColumns - used + 1 + (rightColumns - std::min(rightColumns, right.size())), ' ');
  s += rightColour;
  s += right;
}

// " K) text" of the command row.
void appendCommand(std::string& s, std::string_view keyColour, char key, std::string_view text) {
  // An empty string marks the first command, so the row must be built in a string of its own.
  s += s.empty() ? " " : "  ";
  s += keyColour;
  s += key;
  s += kTextColour;
  s += ") ";
  s += text;
}

}  // namespace

menuCatalogue catalogueOf(const store::Hub& hub) {
  menuCatalogue c;
  // The order of EnabledDoors: by lower-cased name byte by byte, ties in file order; without
  // copying a door.
  std::vector<std::pair<std::string, const store::Door*>> keyed;
  keyed.reserve(hub.Doors.size());
  for (const store::Door& d : hub.Doors) {
    if (d.Enabled) keyed.emplace_back(base::ascii::toLower(d.Name), &d);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  c.doors.reserve(keyed.size());
  c.lowerNames.reserve(keyed.size());
  bool anySection = false;
  for (auto& [name, d] : keyed) {
    c.lowerNames.push_back(std::move(name));
    c.doors.push_back(d);
    anySection = anySection || !d->Section.empty();
  }
  if (!anySection) return c;
  std::map<std::string, size_t> byKey;  // section key -> index in c.sections
  for (size_t i = 0; i < c.doors.size(); ++i) {
    std::string key = base::ascii::toLower(c.doors[i]->Section);
    // The size taken here is the index the new section gets from the push_back below; for a key
    // already seen, emplace leaves the old index in place.
    auto [it, added] = byKey.emplace(key, c.sections.size());
    if (added) {
      c.sections.push_back({key.empty() ? std::string(kNoSection) : c.doors[i]->Section, key, {}});
    }
    c.sections[it->second].doors.push_back(i);
  }
  // Sorting makes the indexes in byKey stale, so it has to come after the last door is filed. Keys
  // are unique, so no stable sort is needed.
  std::sort(c.sections.begin(), c.sections.end(), [](const auto& a, const auto& b) {
    if (a.key.empty() != b.key.empty()) return b.key.empty();
    return a.key < b.key;
  });
  return c;
}

std::vector<size_t> doorsFound(const menuCatalogue& catalogue, std::string_view letters) {
  const std::string wanted = base::ascii::toLower(letters);
  std::vector<size_t> found;
  for (size_t i = 0; i < catalogue.doors.size(); ++i) {
    // Empty letters match every door, as find returns 0 for them.
    if (catalogue.lowerNames[i].find(wanted) != std::string::npos) found.push_back(i);
  }
  return found;
}

menuView viewOf(const menuCatalogue& catalogue, menuPlace& place) {
  menuView view;
  // A search takes precedence and leaves the section and the other pages untouched, so clearing
  // finding brings back the screen below it.
  if (place.finding) {
    view.kind = menuView::Kind::found;
    view.heading = "Games with \"" + place.search + "\"";
    paginate(view, doorsFound(catalogue, place.search), place.foundPage);
    return view;
  }
  if (catalogue.sections.empty()) {
    view.kind = menuView::Kind::doors;
    view.heading = "All games";
    paginate(view, all(catalogue.doors.size()), place.doorsPage);
    return view;
  }
  if (place.inSection) {
    for (const auto& sec : catalogue.sections) {
      if (sec.key != place.section) continue;
      view.kind = menuView::Kind::sectionDoors;
      view.heading = sec.name;
      paginate(view, sec.doors, place.doorsPage);
      return view;
    }
    place.inSection = false;  // the section is gone: back to the sections
  }
  view.kind = menuView::Kind::sections;
  view.heading = "Sections";
  paginate(view, all(catalogue.sections.size()), place.sectionsPage);
  return view;
}

std::string titleName(std::string_view hubName) {
  return textColumns(hubName) > kTitleRoom ? fitted(hubName, kTitleRoom) : std::string(hubName);
}

std::string menuPage(std::string_view hubName, std::string_view playerID, const menuCatalogue& catalogue,
                     const menuView& view, const std::map<std::string, long>& playing) {
  std::string s;
  s.reserve(4096);
  s += "\033[2J\033[H\033[1;37;44m";
  size_t nameColumns = 0;
  std::string name = fitted(hubName, kTitleRoom, &nameColumns);
  // A 10-column name gives before = 33, hence 34 spaces, the name and 35 spaces: 79 in all. The
  // cut to 77 columns keeps this subtraction from going below zero.
  const size_t before = (kColumns - nameColumns - 2) / 2;
  s.append(before + 1, ' ');
  s += name;
  s.append(kColumns - nameColumns - 2 - before + 1, ' ');
  s += "\033[0m\r\n\r\n";
  s += "\033[1;30m Playing as ";
  s += kTextColour;
  // " Playing as " takes the other 12 columns.
  s += fitted(playerID, kColumns - 12);
  s += "\033[0m\r\n";

  // The heading, and the page at the right end of its row.
  std::string pageText = view.pages > 1 ? fmt::format("page {} of {}", view.page + 1, view.pages) : "";
  size_t headingColumns = 0;
  // Leaves room for the leading space and at least two spaces before the page text: with "page 1
  // of 3" (11 columns) the heading gets 79 - 1 - 13 = 65.
  std::string heading =
      fitted(view.heading, kColumns - 1 - (pageText.empty() ? 0 : pageText.size() + 2), &headingColumns);
  s += ' ';
  s += kHeadingColour;
  s += heading;
  if (!pageText.empty()) {
    s.append(kColumns - 1 - headingColumns - pageText.size(), ' ');
    s += kTextColour;
    s += pageText;
  }
  s += "\r\n";

  // The entries, down the first column and then the second.
  const size_t n = view.entries.size();
  const size_t cellColumns = n > kPageRows ? kCellColumns : kColumns;
  if (n == 0) {
    s += kTextColour;
    s += view.kind == menuView::Kind::found ? " No game has that in its name.\r\n"
                                            : " No games are open right now.\r\n";
  }
  for (size_t row = 0; row < std::min(n, kPageRows); ++row) {
    // Steps from the left column to the right: row 0 shows entries 0 and 17, under keys 1 and I.
    // paginate caps n at 34, which keeps kMenuKeys[at] in range and a row at two cells.
    for (size_t at = row; at < n; at += kPageRows) {
      if (at != row) s += ' ';
      const size_t entry = view.entries[at];
      if (view.showsDoors()) {
        const store::Door& door = *catalogue.doors[entry];
        auto it = playing.find(base::ascii::toLower(door.Code));
        // A door missing from playing counts as 0.
        long count = it == playing.end() ? 0 : std::min(it->second, kMostShown);
        appendCell(s, kMenuKeys[at], door.Name, cellColumns, count > 0 ? kPlayingColour : kNobodyColour,
                   fmt::format("{}", count), kCountColumns);
      } else {
        const auto& sec = catalogue.sections[entry];
        size_t size = std::min<size_t>(sec.doors.size(), kMostShown);
        appendCell(s, kMenuKeys[at], sec.name, cellColumns, kSizeColour,
                   size == 1 ? std::string("1 game") : fmt::format("{} games", size), kSizeColumns);
      }
    }
    s += "\r\n";
  }

  std::string commands;
  appendCommand(commands, "\033[1;31m", 'Q', "Return to your BBS");
  // With all five commands the row is 76 columns wide, so a longer label can soon overrun the 79.
  if (view.pages > 1) {
    appendCommand(commands, kKeyColour, '<', "Previous page");
    appendCommand(commands, kKeyColour, '>', "Next page");
  }
  appendCommand(commands, kKeyColour, '/', "Find");
  if (view.kind == menuView::Kind::sectionDoors) appendCommand(commands, kKeyColour, '0', "Sections");
  if (view.kind == menuView::Kind::found) appendCommand(commands, kKeyColour, '0', "Back");
  s += "\r\n";
  s += commands;
  // No line break follows the prompt: a full page of 17 rows puts it on row 24, and another break
  // would scroll the title away.
  s += "\r\n\033[1;32m Choose: ";
  s += kTextColour;
  return s;
}

// Returns to the start of the prompt's row and erases it, so the rest of the page stays as drawn.
std::string searchPrompt() { return "\r\033[K\033[1;32m Find a game by name: " + std::string(kTextColour); }

}  // namespace hub::session
