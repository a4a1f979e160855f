// The menu's screens for a hub beyond the classic screen's 16 doors or with sections. Each fits an
// 80x24 terminal whatever the hub holds: the title, the player, a heading with the page, up to 17
// rows of two columns (34 entries, one per menu key, in columns: 1 to H down the left, I to Z down
// the right), an empty row, the row of commands and the prompt. Names are cut to their column.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "src/hub/store/records.h"

namespace hub::session {

/// The menu's keys, in order: the digits 1 to 9, then A to Z without Q (Q returns to the BBS).
inline constexpr std::string_view kMenuKeys = "123456789ABCDEFGHIJKLMNOPRSTUVWXYZ";
/// The most doors the classic screen shows: with more, or with sections, the paged screens.
inline constexpr size_t kClassicDoors = 16;
/// Entries on one page: one per menu key.
inline constexpr size_t kPageEntries = kMenuKeys.size();
/// Rows of entries on one page (two columns).
inline constexpr size_t kPageRows = 17;
/// The section of the doors that have none, on a hub where others have one.
inline constexpr std::string_view kNoSection = "Other games";
/// The most columns of a search's letters.
inline constexpr size_t kSearchColumns = 20;

/// The hub's enabled doors as the menu offers them. It points into the Hub it was made of, which
/// must outlive it.
struct menuCatalogue {
  struct section {
    std::string name;           ///< as shown: the first door's spelling, or kNoSection
    std::string key;            ///< the lower-cased name; "" for the doors without a section
    std::vector<size_t> doors;  ///< indexes into doors, in menu order
  };
  std::vector<const store::Door*> doors;  ///< the enabled doors, in menu order (as EnabledDoors)
  std::vector<std::string> lowerNames;    ///< their names, lower-cased (ASCII)
  std::vector<section> sections;   ///< by lower-cased name, kNoSection last; none when no door has one

  /// Whether the classic screen shows these doors.
  bool classic() const { return sections.empty() && doors.size() <= kClassicDoors; }
};

/// The catalogue of hub's enabled doors.
menuCatalogue catalogueOf(const store::Hub& hub);

/// Where a player is in the paged menu. The session keeps it from one door to the next; a place
/// that the hub no longer has (a section gone, a page beyond the last) falls back to the nearest.
struct menuPlace {
  bool inSection = false;   ///< a section's doors are shown (else the sections, or every door)
  std::string section;      ///< that section's key
  bool finding = false;     ///< the doors found by search are shown, over the screen below
  std::string search;       ///< the letters searched for
  size_t sectionsPage = 0;  ///< the page of the sections
  size_t doorsPage = 0;     ///< the page of the doors (every door, or the open section's)
  size_t foundPage = 0;     ///< the page of the doors found
};

/// One screen of the paged menu, as a place shows it.
struct menuView {
  enum class Kind { doors, sections, found, sectionDoors };
  Kind kind = Kind::doors;
  std::string heading;          ///< above the entries
  size_t page = 0, pages = 1;   ///< the page shown (from 0) and how many there are
  std::vector<size_t> entries;  ///< this page's entries: indexes into the catalogue's doors or sections
  bool showsDoors() const { return kind != Kind::sections; }
};

/// The screen that place shows of catalogue (not classic); place's pages brought into range.
menuView viewOf(const menuCatalogue& catalogue, menuPlace& place);

/// The doors of catalogue whose names hold letters, without regard to the case of ASCII letters,
/// in menu order.
std::vector<size_t> doorsFound(const menuCatalogue& catalogue, std::string_view letters);

/// The whole screen of view, as it is sent in one write. playing: the players in each door by
/// lower-cased code.
std::string menuPage(std::string_view hubName, std::string_view playerID, const menuCatalogue& catalogue,
                     const menuView& view, const std::map<std::string, long>& playing);

/// The line that replaces the prompt when the player asks to find a door by name.
std::string searchPrompt();

/// The hub name as it fits the 79-column title (cut beyond 77 columns; unchanged otherwise).
std::string titleName(std::string_view hubName);

}  // namespace hub::session
