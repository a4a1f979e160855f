// The status page. Its look follows the hub's menu: a white-on-blue title bar, the door list with
// yellow codes and light grey names on black, a fixed-width font. Every name from outside (hub, BBS,
// door and player names) goes through appendHTMLText and sits in a <bdi> as element text, never in
// an attribute, so a right-to-left override in one name cannot turn the text around it; long words
// wrap anywhere, so no name can widen the page beyond a phone's screen.
#include "src/hub/front/status_page.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "src/base/quote.h"

namespace hub::front {
namespace {

// The heading of the doors without a section, on a hub whose other doors have sections.
constexpr std::string_view kNoSection = "Other games";  // as the menu names them

// The colours of the menu's ANSI attributes.
constexpr std::string_view kStyle =
    "html{background:#000}"
    "body{margin:0;background:#000;color:#aaa;"
    "font:15px/1.4 \"DejaVu Sans Mono\",\"Liberation Mono\",Consolas,\"Courier New\",monospace}"
    "h1{margin:0;padding:6px 8px;background:#00a;color:#fff;font-size:1.25em;text-align:center}"
    "main{max-width:64em;margin:0 auto;padding:4px 8px 24px}"
    "h2{margin:22px 0 6px;color:#5ff;font-size:1em}"
    "h3{margin:14px 0 4px;color:#fff;font-size:1em;font-weight:normal}"
    "p{margin:6px 0}"
    "table{width:100%;border-collapse:collapse}"
    "th,td{padding:2px 8px 2px 0;text-align:left;vertical-align:top}"
    "th{color:#888;font-weight:normal;border-bottom:1px solid #333}"
    "h1,h2,h3,p,td{overflow-wrap:anywhere}"
    ".n{text-align:right;white-space:nowrap}"
    ".k{color:#ff5;white-space:nowrap}"
    // The door tables of the sections share their columns' widths, so that they line up.
    ".d{table-layout:fixed}.d th:nth-child(1){width:30%}.d th:nth-child(3){width:4em}.d th:nth-child(4){width:7em}"
    ".d .k{white-space:normal}"
    ".on{color:#5f5;white-space:nowrap}"
    ".dim{color:#888}";

// "2024-03-05 16:04" from the RFC 3339 text (UTC); seconds too when asked.
std::string utc(const base::Time& t, bool seconds = false) {
  std::string s = t.rfc3339();
  return s.substr(0, 10) + " " + s.substr(11, seconds ? 8 : 5);
}

// The name part of a player ID "[TAG]name".
std::string_view playerName(std::string_view id) {
  if (!id.empty() && id[0] == '[') {
    size_t close = id.find(']');
    if (close != std::string_view::npos) return id.substr(close + 1);
  }
  return id;
}

// Appends a name as isolated text.
void name(std::string& out, std::string_view text) {
  out += "<bdi>";
  appendHTMLText(out, text);
  out += "</bdi>";
}

std::string plural(int64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

}  // namespace

void appendHTMLText(std::string& out, std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
          if (c < 0x20 || c == 0x7f) out += "\uFFFD";
          else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    auto [rune, size] = base::decodeRune(text.substr(i));
    if (rune >= 0x80 && rune < 0xa0) rune = 0xFFFD;  // C1 controls
    if (rune == 0xFFFD) out += "\uFFFD";
    else out.append(text.substr(i, size));
    i += size;
  }
}

playTotals sumPlays(const store::Players& players) {
  // Summed by the codes as written (a few hundred) and folded to lower case once at the end: the
  // hundreds of thousands of counts then cost a hash lookup each, with no string made.
  std::unordered_map<std::string_view, int64_t> byCode;
  for (const auto& [key, player] : players) {
    for (const auto& [code, n] : player.Plays) byCode[code] += n;
  }
  playTotals totals;
  for (const auto& [code, n] : byCode) totals[base::ascii::toLower(std::string(code))] += n;
  return totals;
}

std::string statusPage(const store::Hub& hub, const playTotals& plays, const serverStatus& live, base::Time made) {
  const bool names = store::statusPagePlayers(hub.Settings) == "names";
  // Who is where now, by lower-cased door code ("" for the menu) and by upper-case tag.
  std::map<std::string, int64_t> inDoor, fromBBS;
  for (const auto& p : live.players) {
    ++inDoor[base::ascii::toLower(p.door)];
    ++fromBBS[base::ascii::toUpper(p.bbs)];
  }
  std::map<std::string, bool> connected;
  for (const auto& c : live.connections) connected[base::ascii::toUpper(c.tag)] = true;
  auto count = [](const std::map<std::string, int64_t>& m, const std::string& key) -> int64_t {
    auto it = m.find(key);
    return it == m.end() ? 0 : it->second;
  };

  std::string out;
  out.reserve(4096 + 200 * hub.BBSes.size() + 200 * hub.Doors.size() + (names ? 300 : 0) * live.players.size());
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += fmt::format("<meta http-equiv=\"Content-Security-Policy\" content=\"{}\">\n", kPagePolicy);
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  appendHTMLText(out, hub.Settings.HubName);
  out += "</title>\n<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n<h1>";
  name(out, hub.Settings.HubName);
  out += "</h1>\n<main>\n";

  // The totals first, in one line that a text browser shows whole.
  int64_t members = 0, online = 0, allPlays = 0;
  for (const store::BBS& b : hub.BBSes) {
    if (!b.Enabled) continue;
    ++members;
    if (connected.count(base::ascii::toUpper(b.Tag))) ++online;
  }
  std::vector<store::Door> doors = hub.EnabledDoors();
  for (const store::Door& d : doors) allPlays += count(plays, base::ascii::toLower(d.Code));
  const int64_t inMenu = count(inDoor, "");
  const int64_t inDoors = static_cast<int64_t>(live.players.size()) - inMenu;
  const std::string inHub = fmt::format("{} in the hub now: {} in the menu, {} in doors.",
                                        plural(static_cast<int64_t>(live.players.size()), "player", "players"),
                                        inMenu, inDoors);
  // A status without a server's process is that of a hub that is not running (stopped, or the
  // page command with no server in the folder).
  if (live.pid == 0) out += "<p>The hub is not running right now.</p>\n";
  out += fmt::format("<p>{} {} of {} connected. {} in all.</p>\n", inHub, online,
                     plural(members, "member BBS", "member BBSes"), plural(allPlays, "play", "plays"));
  out += fmt::format("<p class=\"dim\">Page made {} UTC.</p>\n", utc(made, true));

  out += "<h2>Doors</h2>\n";
  if (doors.empty()) {
    out += "<p>No games are open right now.</p>\n";
  } else {
    // Each door with its code, which a member BBS's door launch names to start it directly. With
    // sections, a table per section (in the order of their names, without regard to case), and the
    // doors without one last; the doors of a table in menu order.
    std::vector<std::vector<const store::Door*>> groups;
    std::map<std::string, size_t> bySection;  // lower-cased name -> index in groups
    std::vector<const store::Door*> without;
    for (const store::Door& d : doors) {
      if (d.Section.empty()) {
        without.push_back(&d);
        continue;
      }
      auto [it, added] = bySection.try_emplace(base::ascii::toLower(d.Section), groups.size());
      if (added) groups.emplace_back();
      groups[it->second].push_back(&d);
    }
    std::vector<std::pair<std::string, const std::vector<const store::Door*>*>> tables;
    for (const auto& [lower, i] : bySection) tables.emplace_back(groups[i].front()->Section, &groups[i]);
    if (!without.empty()) tables.emplace_back(groups.empty() ? "" : std::string(kNoSection), &without);
    for (const auto& [section, list] : tables) {
      if (!groups.empty()) {
        out += "<h3>";
        name(out, section);
        out += "</h3>\n";
      }
      out += "<table class=\"d\">\n<thead><tr><th>Code</th><th>Door</th><th class=\"n\">Now</th><th class=\"n\">Plays</th></tr></thead>\n<tbody>\n";
      for (const store::Door* d : *list) {
        const std::string code = base::ascii::toLower(d->Code);
        out += "<tr><td class=\"k\">";
        appendHTMLText(out, code);
        out += "</td><td>";
        name(out, d->Name);
        out += fmt::format("</td><td class=\"n\">{}</td><td class=\"n\">{}</td></tr>\n", count(inDoor, code),
                           count(plays, code));
      }
      out += "</tbody>\n</table>\n";
    }
  }

  out += "<h2>Member BBSes</h2>\n";
  if (members == 0) {
    out += "<p>No member BBS yet.</p>\n";
  } else {
    out += "<table>\n<thead><tr><th>Tag</th><th>BBS</th><th class=\"n\">Now</th><th>Status</th></tr></thead>\n<tbody>\n";
    for (const store::BBS& b : hub.BBSes) {
      if (!b.Enabled) continue;
      const std::string tag = base::ascii::toUpper(b.Tag);
      out += "<tr><td>";
      name(out, b.Tag);
      out += "</td><td>";
      name(out, b.Name);
      out += fmt::format("</td><td class=\"n\">{}</td>", count(fromBBS, tag));
      if (connected.count(tag)) out += "<td class=\"on\">connected</td></tr>\n";
      else if (b.LastSeen.isZero()) out += "<td class=\"dim\">never seen</td></tr>\n";
      else out += fmt::format("<td class=\"dim\">seen {}</td></tr>\n", utc(b.LastSeen));
    }
    out += "</tbody>\n</table>\n";
  }

  out += "<h2>In the hub now</h2>\n";
  if (live.players.empty()) {
    out += "<p>Nobody is playing right now.</p>\n";
  } else if (!names) {
    out += fmt::format("<p>{} The counts per door and per BBS are in the tables above.</p>\n", inHub);
  } else {
    std::vector<const serverStatus::player*> rows;
    rows.reserve(live.players.size());
    for (const auto& p : live.players) rows.push_back(&p);
    std::sort(rows.begin(), rows.end(), [](const auto* a, const auto* b) {
      return a->since != b->since ? a->since < b->since : a->id < b->id;
    });
    out += "<table>\n<thead><tr><th>Player</th><th>BBS</th><th>Where</th><th>Since</th></tr></thead>\n<tbody>\n";
    for (const auto* p : rows) {
      out += "<tr><td>";
      name(out, playerName(p->id));
      out += "</td><td>";
      name(out, p->bbs);
      out += "</td><td>";
      if (p->door.empty()) {
        out += "menu";
      } else if (const store::Door* d = hub.FindDoor(p->door)) {
        name(out, d->Name);
      } else {
        out += "a door";
      }
      out += fmt::format("</td><td>{}</td></tr>\n", utc(p->since));
    }
    out += "</tbody>\n</table>\n";
  }
  out += "</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace hub::front
