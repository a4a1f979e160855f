/*
 * Judges Synchronet's settings, already read into Ini objects, against what the hub needs, and
 * adds the findings to a Report. The functions open no file themselves; they look up a key, put a
 * default in place of a missing one and compare. The order of tests within a function matters,
 * since several return or go on to the next door at the first finding that settles the matter.
 * nodeCount and dataFolder report nothing and only work out a value for their caller.
 */
#include "src/hub/check/synchronet.h"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "src/base/letter_case.h"

namespace hub::check {
namespace {

constexpr const char* kStartDoors = "see the hub guide, section 3";

std::string join(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : sep) + i;
  return out;
}

// "1.2.3.4:513", "[::1]:513" or "host": the address and the port it names (0: none).
std::pair<std::string, int> splitInterface(const std::string& item) {
  if (!item.empty() && item[0] == '[') {
    size_t close = item.find(']');
    if (close != std::string::npos) {
      // close + 2 steps over "]:", so "[::1]:513" gives "513", while "[::1]" has nothing there and
      // gives port 0.
      std::string port = item.size() > close + 2 ? item.substr(close + 2) : "";
      return {item.substr(1, close - 1), port.empty() ? 0 : std::atoi(port.c_str())};
    }
  }
  size_t colon = item.find(':');
  // Exactly one colon parts address and port. With two or more, as in "::1", the whole item is an
  // IPv6 address without a port.
  if (colon != std::string::npos && item.find(':', colon + 1) == std::string::npos) {
    return {item.substr(0, colon), std::atoi(item.c_str() + colon + 1)};
  }
  return {item, 0};
}

}  // namespace

// Adds exactly one line: the first reason why the server is off, or else whether one of its places
// fits host and port. The file name is used only in the messages.
void checkRLoginSettings(const Ini& sbbs, const std::string& file, const std::string& host, int port, Report& r) {
  std::optional<bool> autoStart = iniBool(sbbs.get("BBS", "AutoStart").value_or("true"));
  std::vector<std::string> options = iniList(sbbs.get("BBS", "Options").value_or(""), '|');
  bool allow = std::any_of(options.begin(), options.end(),
                           [](const std::string& o) { return base::ascii::equalFold(o, "ALLOW_RLOGIN"); });
  // A missing AutoStart and one that is no truth value both count as on.
  if (!autoStart.value_or(true)) {
    r.problem(fmt::format("Synchronet's RLogin server: off, [BBS] AutoStart is false in {}", file),
              fmt::format("set AutoStart = true in [BBS] of {} and restart sbbs", file));
    return;
  }
  if (!allow) {
    r.problem(fmt::format("Synchronet's RLogin server: off, ALLOW_RLOGIN is not in [BBS] Options of {}", file),
              fmt::format("enable Synchronet's RLogin server: add ALLOW_RLOGIN to Options in [BBS] of {} and "
                          "restart sbbs",
                          file));
    return;
  }
  std::string portText = sbbs.get("BBS", "RLoginPort").value_or("513");
  // A port that is not a number becomes 0, so only an interface with its own port can then match.
  int rloginPort = static_cast<int>(iniNumber(portText).value_or(0));
  // The interfaces: RLoginInterface, or when that is blank the [Global] Interface list; an entry
  // may carry its own port.
  std::string list = sbbs.get("BBS", "RLoginInterface").value_or("");
  std::string listName = "RLoginInterface";
  // Tests the parsed items and not the text, so a value of nothing but blanks and commas counts as
  // blank too. listName keeps track of which setting the message has to name.
  if (iniList(list, ',').empty()) {
    list = sbbs.get("Global", "Interface").value_or("");
    listName = "[Global] Interface";
  }
  std::vector<std::string> items = iniList(list, ',');
  // With neither list set, the server is taken to listen on all IPv4 and IPv6 addresses.
  if (items.empty()) items = {"0.0.0.0", "::"};
  std::vector<std::string> places;
  bool match = false;
  for (const std::string& item : items) {
    auto [addr, own] = splitInterface(item);
    int p = own != 0 ? own : rloginPort;
    // An IPv6 address is put in brackets so that its port can be told from its last group.
    places.push_back(addr.find(':') != std::string::npos ? fmt::format("[{}]:{}", addr, p) : fmt::format("{}:{}", addr, p));
    // An item such as ":513" leaves the address empty, which counts as every address.
    bool wild = addr == "0.0.0.0" || addr == "::" || addr.empty();
    bool sameHost = base::ascii::equalFold(addr, host) || (host == "localhost" && (addr == "127.0.0.1" || addr == "::1"));
    if (p == port && (wild || sameHost)) match = true;
  }
  std::string where = join(places, ", ");
  if (match) {
    r.ok(fmt::format("Synchronet's RLogin server: on, at {} ({})", where, file));
    return;
  }
  r.problem(fmt::format("Synchronet's RLogin server: at {} ({} and RLoginPort of {}), not at {}:{} where backend_rlogin "
                        "points",
                        where, listName, file, host, port),
            fmt::format("make the two agree: quorvel set backend_rlogin <address:port of the RLogin server>, or "
                        "change RLoginPort/RLoginInterface in [BBS] of {} and restart sbbs",
                        file));
}

// A node counts only if it is both in the range the terminal server runs and listed under
// [node_dir], so the smaller number is the answer: nodes 1 to 4 with three folders listed give 3.
// Without a [node_dir] section the count is 0.
int nodeCount(const Ini& sbbs, const Ini& main) {
  int64_t first = static_cast<int64_t>(iniNumber(sbbs.get("BBS", "FirstNode").value_or("1")).value_or(1));
  int64_t last = static_cast<int64_t>(iniNumber(sbbs.get("BBS", "LastNode").value_or("4")).value_or(4));
  // Both ends belong to the range, hence the + 1; a LastNode below FirstNode gives 0 and not a
  // negative count.
  int64_t span = std::max<int64_t>(0, last - first + 1);
  const IniSection* dir = main.section("node_dir");
  int64_t listed = dir ? static_cast<int64_t>(dir->entries.size()) : 0;
  return static_cast<int>(std::min(span, listed));
}

// Compares the nodes with the worst case, in which each enabled BBS uses its full limit: 2 BBSes
// with 10 sessions each need 20 nodes, so 8 bring a warning. The line about nodes is written in
// all cases, the one about connections only when there is something to change.
void checkNodes(const Ini& sbbs, int nodes, int64_t perBBS, int bbses, Report& r) {
  const std::string nodesText = count(nodes, "terminal node", "terminal nodes");
  // Without a limit there is no sum to compare with, so this case comes first; a product of 0 or
  // less would pass the next test.
  if (perBBS <= 0) {
    r.warning(fmt::format("nodes: Synchronet has {} and max_sessions_per_bbs is {} (no limit)", nodesText, perBBS),
              "give each BBS a limit (quorvel set max_sessions_per_bbs 10) and Synchronet at least as many nodes as "
              "the sum of the limits");
  } else if (static_cast<int64_t>(nodes) < perBBS * bbses) {
    r.warning(fmt::format("nodes: Synchronet has {}, fewer than the {} that {} may open (max_sessions_per_bbs {})",
                          nodesText, count(perBBS * bbses, "session", "sessions"),
                          count(bbses, "enabled BBS", "enabled BBSes"), perBBS),
              fmt::format("give Synchronet at least {} (SCFG, Nodes, and LastNode in [BBS] of ctrl/sbbs.ini), or "
                          "lower max_sessions_per_bbs",
                          count(perBBS * bbses, "node", "nodes")));
  } else {
    r.ok(fmt::format("nodes: {} for at most {} ({}, {} each)", nodesText, count(perBBS * bbses, "session", "sessions"),
                     count(bbses, "enabled BBS", "enabled BBSes"), perBBS));
  }
  uint64_t maxConn = iniNumber(sbbs.get("BBS", "MaxConcurrentConnections").value_or("0")).value_or(0);
  // 0 means no limit, and a missing or unreadable value is treated the same. A limit equal to the
  // number of nodes is enough.
  if (maxConn != 0 && maxConn < static_cast<uint64_t>(nodes)) {
    r.warning(fmt::format("connections: MaxConcurrentConnections is {} in [BBS] of ctrl/sbbs.ini, fewer than the {}, "
                          "and every player comes from the hub's one address",
                          maxConn, count(nodes, "node", "nodes")),
              "set MaxConcurrentConnections = 0 in [BBS] of ctrl/sbbs.ini and restart sbbs");
  }
}

// Takes each enabled door through the same steps: find its program, see that it is multi-user,
// then look at its access requirements. A door that fails one step is not taken to the next,
// except when its settings cannot be read.
void checkDoors(const Ini& xtrn, const std::vector<store::Door>& doors, Report& r) {
  for (const store::Door& d : doors) {
    if (!d.Enabled) continue;
    const IniSection* prog = nullptr;
    for (const IniSection* s : xtrn.withPrefix("prog:")) {
      // The code is what follows the last colon, "ABC" in "prog:GAMES:ABC". The colon of "prog:"
      // itself is at 4, so a name without a second one is passed over.
      size_t colon = s->name.rfind(':');
      if (colon != std::string::npos && colon > 4 && base::ascii::equalFold(s->name.substr(colon + 1), d.Xtrn)) {
        // The pointer leads into xtrn and not into the list that withPrefix returned, so it
        // outlives the loop.
        prog = s;
        break;
      }
    }
    if (!prog) {
      r.problem(fmt::format("door {}: Synchronet has no external program with the internal code {} (ctrl/xtrn.ini)",
                            d.Code, d.Xtrn),
                fmt::format("give the door its internal code from SCFG: quorvel door remove {0}, then quorvel door add "
                            "{0} <XTRN> \"{1}\"",
                            d.Code, d.Name));
      continue;
    }
    std::string settingsText;
    std::string ars, execArs;
    for (const IniEntry& e : prog->entries) {
      if (base::ascii::equalFold(e.key, "settings")) settingsText = e.value;
      if (base::ascii::equalFold(e.key, "ars")) ars = e.value;
      if (base::ascii::equalFold(e.key, "execution_ars")) execArs = e.value;
    }
    // Missing or empty settings count as 0, which has the multi-user bit clear and ends as a
    // problem below.
    std::optional<uint64_t> settings = iniNumber(settingsText.empty() ? "0" : settingsText);
    // No continue here: the access requirements are still worth a look, and the test of settings
    // at the end holds back the ok line.
    if (!settings) {
      r.warning(fmt::format("door {}: {} has settings={}, which is not a number", d.Code, prog->name, settingsText),
                "in SCFG set the door to allow multiple concurrent users");
    } else if ((*settings & 1) == 0) {
      // Only the lowest bit decides: settings=3 passes, settings=2 does not.
      r.problem(fmt::format("door {}: {} is not multi-user (settings={})", d.Code, prog->name, settingsText),
                "in SCFG set the door to allow multiple concurrent users");
      continue;
    }
    // Any requirement at all brings the warning; the expressions are not evaluated, so the text
    // says only that an account may not meet them.
    if (!ars.empty() || !execArs.empty()) {
      std::string which = !ars.empty() && !execArs.empty() ? fmt::format("ars={} and execution_ars={}", ars, execArs)
                          : !ars.empty()                   ? fmt::format("ars={}", ars)
                                                           : fmt::format("execution_ars={}", execArs);
      r.warning(fmt::format("door {}: {} asks for {}, which a hub player's account may not meet", d.Code, prog->name, which),
                "in SCFG clear the door's access requirements, or make sure that new users meet them");
      continue;
    }
    if (settings) r.ok(fmt::format("door {}: {} is there and multi-user", d.Code, prog->name));
  }
}

// Adds two lines, one on passwords and one on accounts. A missing or unreadable number counts as
// 0, which is the wanted setting in both cases.
void checkAccounts(const Ini& main, Report& r) {
  // pwdays stands before the first section of the file, hence the empty section name.
  uint64_t pwdays = iniNumber(main.get("", "pwdays").value_or("0")).value_or(0);
  if (pwdays > 0) {
    r.warning(fmt::format("passwords: Synchronet forces a password change every {} (pwdays in ctrl/main.ini)",
                          pwdays == 1 ? "day" : count(static_cast<int64_t>(pwdays), "day", "days")),
              "set \"days between forced password changes\" to 0 in SCFG: the hub owns the door-BBS passwords");
  } else {
    r.ok("passwords: no forced password changes");
  }
  uint64_t expire = iniNumber(main.get("newuser", "expiration_days").value_or("0")).value_or(0);
  if (expire > 0) {
    r.warning(fmt::format("accounts: new accounts expire after {} ([newuser] expiration_days in ctrl/main.ini)",
                          count(static_cast<int64_t>(expire), "day", "days")),
              "set the new-user expiration days to 0 in SCFG");
  } else {
    r.ok("accounts: new accounts do not expire");
  }
}

void checkAutoXtrn(const Ini& modopts, Report& r) {
  // Asks for the entry and not just its value, because the message names the file that the line
  // stands in.
  const IniEntry* entry = modopts.entry("logon", "rlogin_auto_xtrn");
  std::optional<std::string> value;
  if (entry != nullptr) value = entry->value;
  std::optional<bool> on = value ? iniBool(*value) : std::nullopt;
  // The file that says so: modopts.ini, or one of modopts.d that it includes.
  std::string file = "ctrl/modopts.ini";
  // An entry from Ini::parse has no file and keeps the default name.
  if (entry != nullptr && entry->file.find("modopts.d") != std::string::npos) {
    file = "ctrl/modopts.d/" + std::filesystem::path(entry->file).filename().string();
  }
  // A missing value and one that is no truth value both count as off; the message below tells them
  // apart by quoting what was found.
  if (on.value_or(false)) {
    r.ok(fmt::format("doors start at logon: rlogin_auto_xtrn is true in [logon] of {}", file));
    return;
  }
  std::string found = value ? fmt::format("rlogin_auto_xtrn = {}", *value) : "no rlogin_auto_xtrn";
  r.problem(fmt::format("doors start at logon: {} in [logon] of {}, so logon.js starts no door", found, file),
            fmt::format("set rlogin_auto_xtrn = true in [logon] of {} ({})", file, kStartDoors));
}

// A relative folder is taken from ctrl, not from the working directory: "/sbbs/ctrl" with the
// default "../data/" gives "/sbbs/data/". The ".." is resolved in the text alone, so the folder
// need not exist and links are not followed.
std::string dataFolder(const Ini& main, const std::string& ctrl) {
  std::string data = main.get("dir", "data").value_or("");
  if (data.empty()) data = "../data/";
  std::filesystem::path p = std::filesystem::u8path(data);
  if (p.is_relative()) p = std::filesystem::u8path(ctrl) / p;
  std::u8string out = p.lexically_normal().u8string();
  // u8string gives char8_t characters, which do not convert to std::string by themselves, so the
  // bytes are copied one by one.
  return std::string(out.begin(), out.end());
}

// For information only: the line is ok whatever the count, "0 open doors" included.
void checkMenu(const store::Hub& hub, Report& r) {
  r.ok(fmt::format("menu: {}, all on the menu",
                   count(std::ssize(hub.EnabledDoors()), "open door", "open doors")));
}

}  // namespace hub::check
