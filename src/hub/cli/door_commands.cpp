// door: the doors on offer — add, list, enable, disable, rename, section, remove (import: door_import.cpp).
// player: the admitted players — list, reset, remove.
#include <algorithm>
#include <iterator>
#include <regex>

#include <fmt/format.h>

#include "src/base/quote.h"
#include "src/hub/cli/commands.h"
#include "src/hub/cli/door_import.h"
#include "src/rlogin/terminal_types.h"

namespace hub::cli {
namespace {

base::Error noDoor(const std::string& code) { return base::Error(fmt::format("no door {}", code)); }

base::Error addDoor(const store::Store& store, const Words& words) {
  if (base::Error err = need(words, 4, "door add <code> <XTRN> \"<name>\"")) return err;
  store::Door door;
  // After the name, --section and its value; other words are ignored, as ever, but not a
  // mistyped option.
  for (size_t i = 4; i < words.size(); ++i) {
    if (words[i].rfind("--", 0) != 0) continue;
    if (words[i] != "--section") return base::Error(fmt::format("unknown option {}", words[i]));
    if (i + 1 >= words.size()) return base::Error(fmt::format("{} needs a value", words[i]));
    base::Result<std::string> section = sectionName(words[++i]);
    if (!section.ok()) return section.error();
    door.Section = *section;
  }
  door.Code = base::ascii::toLower(words[1]);
  if (!std::regex_match(door.Code, store::doorCodePattern()))
    return base::Error("the code must be 1-20 of a-z 0-9 _ -");
  // A member BBS's menu launch may carry its caller's terminal type where a door code goes.
  if (rlogin::IsTerminalType(door.Code)) {
    return base::Error(fmt::format(
        "the code {} is a terminal type, and a member BBS that sends one gets the menu: choose another code", door.Code));
  }
  door.Xtrn = base::ascii::toUpper(words[2]);
  door.Name = words[3];
  door.Enabled = true;
  return store.UpdateHub([&](store::Hub& hub) -> base::Error {
    if (hub.FindDoor(door.Code)) return base::Error(fmt::format("door {} already exists", door.Code));
    hub.Doors.push_back(door);
    return base::Error();
  });
}

base::Error listDoors(const store::Store& store, std::ostream& out) {
  base::Result<store::Hub> hub = store.LoadHub();
  if (!hub.ok()) return hub.error();
  // An unreadable players.json counts as no plays.
  base::Result<store::Players> players = store.LoadPlayers();
  // The SECTION column only where some door has a section: without, the table stays as it was.
  bool sections = false;
  for (const store::Door& d : hub->Doors) sections = sections || !d.Section.empty();
  std::string table = sections ? "CODE\tXTRN\tSECTION\tNAME\tSTATUS\tPLAYS\n" : "CODE\tXTRN\tNAME\tSTATUS\tPLAYS\n";
  for (const store::Door& d : hub->Doors) {
    int64_t plays = 0;
    if (players.ok()) {
      for (const auto& [key, p] : *players) {
        if (auto it = p.Plays.find(d.Code); it != p.Plays.end()) plays += it->second;
      }
    }
    if (sections) table += fmt::format("{}\t{}\t{}\t", d.Code, d.Xtrn, d.Section);
    else table += fmt::format("{}\t{}\t", d.Code, d.Xtrn);
    table += fmt::format("{}\t{}\t{}\n", d.Name, d.Enabled ? "open" : "closed", plays);
  }
  out << alignColumns(table);
  return base::Error();
}

// enable, disable, remove, rename and section: one change to the door with the given code.
base::Error changeDoor(const store::Store& store, const Words& words) {
  const std::string& sub = words[0];
  size_t count = sub == "rename" || sub == "section" ? 3 : 2;
  if (base::Error err = need(words, count, fmt::format("door {} <code>", sub))) return err;
  std::string section;
  if (sub == "section") {
    base::Result<std::string> checked = sectionName(words[2]);
    if (!checked.ok()) return checked.error();
    section = *checked;
  }
  return store.UpdateHub([&](store::Hub& hub) -> base::Error {
    store::Door* d = hub.FindDoor(words[1]);
    if (!d) return noDoor(words[1]);
    if (sub == "enable") {
      d->Enabled = true;
    } else if (sub == "disable") {
      d->Enabled = false;
    } else if (sub == "rename") {
      d->Name = words[2];
    } else if (sub == "section") {
      d->Section = section;  // "" clears it
    } else {
      hub.Doors.erase(hub.Doors.begin() + (d - hub.Doors.data()));
    }
    return base::Error();
  });
}

// "bre:10 lord:3": the door codes and counts, the items in byte order.
std::string playsText(const store::Player& p) {
  std::vector<std::string> items;
  for (const auto& [code, n] : p.Plays) items.push_back(fmt::format("{}:{}", code, n));
  std::sort(items.begin(), items.end());
  std::string text;
  for (const std::string& item : items) {
    if (!text.empty()) text += ' ';
    text += item;
  }
  return text;
}

base::Error listPlayers(const store::Store& store, const Words& words, std::ostream& out) {
  base::Result<store::Players> players = store.LoadPlayers();
  if (!players.ok()) return players.error();
  std::vector<const store::Player*> shown;
  for (const auto& [key, p] : *players) {
    if (words.size() < 2 || base::ascii::equalFold(p.Tag, words[1])) shown.push_back(&p);
  }
  std::stable_sort(shown.begin(), shown.end(),
                   [](const store::Player* a, const store::Player* b) { return a->LastSeen > b->LastSeen; });
  std::string table = "PLAYER\tDOOR-BBS USER\tFIRST SEEN\tLAST SEEN\tPLAYS\n";
  table.reserve(table.size() + shown.size() * 128);  // a row of the usual shape takes about 100 bytes
  for (const store::Player* p : shown) {
    fmt::format_to(std::back_inserter(table), "{}\t{}\t{}\t{}\t{}\n", p->ID, p->Alias, when(p->FirstSeen),
                   when(p->LastSeen), playsText(*p));
  }
  alignColumns(table, out);
  return base::Error();
}

base::Error resetPlayer(const store::Store& store, const Words& words, std::ostream& out) {
  if (base::Error err = need(words, 2, "player reset \"[TAG]Name\"")) return err;
  std::string id;
  base::Error err = store.UpdatePlayers([&](store::Players& players) -> base::Error {
    auto it = players.find(base::ascii::toLower(words[1]));
    if (it == players.end()) return base::Error(fmt::format("no player {}", words[1]));
    it->second.RemotePWHash.clear();
    id = it->second.ID;
    return base::Error();
  });
  if (err) return err;
  out << fmt::format("{} will be accepted with any password once, and that one is kept.\n", id);
  return base::Error();
}

// Forgets a player: the next visit is a first one. The door-BBS account stays (the hub's ledger
// there keeps it the hub's, so a player of that name who comes again takes it up again).
base::Error removePlayer(const store::Store& store, const Words& words, std::ostream& out) {
  if (base::Error err = need(words, 2, "player remove \"[TAG]Name\"")) return err;
  store::Player removed;
  base::Error err = store.UpdatePlayers([&](store::Players& players) -> base::Error {
    auto it = players.find(base::ascii::toLower(words[1]));
    if (it == players.end()) return base::Error(fmt::format("no player {}", words[1]));
    removed = it->second;
    players.erase(it);
    return base::Error();
  });
  if (err) return err;
  out << fmt::format("Removed {}; the account {} on the door BBS is kept.\n", removed.ID, base::quote(removed.Alias));
  return base::Error();
}

}  // namespace

base::Error doorCmd(const store::Store& store, const Words& all, std::ostream& out) {
  Words words(all.begin() + 1, all.end());  // the subcommand and its arguments
  if (words.empty()) return listDoors(store, out);
  const std::string& sub = words[0];
  if (sub == "add") return addDoor(store, words);
  if (sub == "list") return listDoors(store, out);
  if (sub == "import") return doorImportCmd(store, words, out);
  if (sub == "enable" || sub == "disable" || sub == "remove" || sub == "rename" || sub == "section") {
    return changeDoor(store, words);
  }
  return base::Error(fmt::format("unknown door command {}", base::quote(sub)));
}

base::Error playerCmd(const store::Store& store, const Words& all, std::ostream& out) {
  Words words(all.begin() + 1, all.end());
  if (words.empty()) return listPlayers(store, words, out);
  const std::string& sub = words[0];
  if (sub == "list") return listPlayers(store, words, out);
  if (sub == "reset") return resetPlayer(store, words, out);
  if (sub == "remove") return removePlayer(store, words, out);
  return base::Error(fmt::format("unknown player command {}", base::quote(sub)));
}

}  // namespace hub::cli
