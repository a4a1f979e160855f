// Writes a status page for the browser test (page_browser_test.py) and the guide's picture:
//   status_page_sample hostile <page.html> <names.json>: a hub whose every name is hostile (markup,
//     a right-to-left override, long runs without a break), players listed by name; names.json lists
//     every name as the page must show it in text;
//   status_page_sample demo <page.html>: an ordinary hub of a few BBSes, doors and players.
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "src/hub/front/page_file.h"
#include "src/hub/front/status_page.h"
#include "tests/support/temp_dir.h"

namespace {

using hub::store::BBS;
using hub::store::Door;

base::Time minutesAgo(int m) {
  base::Time t = base::Time::now();
  t.unixSeconds -= 60L * m;
  t.nanos = 0;
  return t;
}

BBS bbs(const std::string& tag, const std::string& name, int seen) {
  return BBS{tag, name, "user_" + tag, "$2b$10$hash", true, "", "", minutesAgo(100000), seen < 0 ? base::Time::zero() : minutesAgo(seen)};
}

struct Sample {
  hub::store::Hub hub = hub::store::defaultHub();
  hub::front::playTotals plays;
  hub::front::serverStatus live;
  std::vector<std::string> names;  // every name the page must show as text
};

Sample hostile() {
  const std::vector<std::string> bad = {
      "<script>window.__pwned=1</script>",
      "\"><img src=x onerror=\"window.__pwned=2\">",
      "'><svg onload=window.__pwned=3>",
      "</td></tr></table><h1 style=\"font-size:900px\">BIG</h1>",
      "\u202Egnp.exe \u202Bright-to-left",
      "<a href=\"javascript:window.__pwned=4\">click</a>",
      std::string(150, 'W'),
      [] { std::string s; for (int i = 0; i < 80; ++i) s += "\uFF37"; return s; }(),  // fullwidth W
      [] { std::string s; for (int i = 0; i < 60; ++i) s += "\u6F22"; return s; }(),   // CJK
      "&amp; &lt;b&gt; &#60;i&#62;",
      "<style>body{width:5000px}</style>",
  };
  Sample s;
  s.hub.Settings.HubName = "<b>Hub</b> " + bad[0] + std::string(60, 'H');
  s.hub.Settings.StatusPagePlayers = "names";
  s.names.push_back(s.hub.Settings.HubName);
  for (size_t i = 0; i < bad.size(); ++i) {
    std::string tag = fmt::format("T{}", i);
    s.hub.BBSes.push_back(bbs(tag, bad[i], i % 3 == 0 ? -1 : static_cast<int>(i * 100)));
    // Hostile section names too, a few doors to each.
    s.hub.Doors.push_back(Door{fmt::format("d{}", i), bad[(i + 3) % bad.size()], "X", true, bad[(i / 3) * 3]});
    s.plays[fmt::format("d{}", i)] = static_cast<int64_t>(i * 1234567);
    s.live.players.push_back({"[" + tag + "]" + bad[(i + 5) % bad.size()], tag, i % 2 ? fmt::format("d{}", i) : "",
                              minutesAgo(static_cast<int>(i))});
    if (i % 2 == 0) s.live.connections.push_back({tag, "192.0.2.1:1", minutesAgo(500)});
    s.names.push_back(bad[i]);
  }
  return s;
}

Sample demo() {
  Sample s;
  s.hub.Settings.HubName = "Wendlow Quorvel";
  s.hub.Settings.StatusPagePlayers = "names";
  s.hub.BBSes = {bbs("ABC", "Alpha Beta BBS", 0), bbs("CRYPT", "The Crypt", 0), bbs("MOON", "Moonlit Shores", 1500),
                 bbs("ZED", "Zed's Place", -1)};
  s.hub.Doors = {Door{"lord", "Legend of the Red Dragon", "LORD", true, "Classic Doors"},
                 Door{"bre", "Barren Realms Elite", "BRE", true, "Strategy"},
                 Door{"tw2002", "Trade Wars 2002", "TW", true, "Strategy"},
                 Door{"usurper", "Usurper", "USURPER", true, "Classic Doors"}};
  s.plays = {{"lord", 4211}, {"bre", 1876}, {"tw2002", 3302}, {"usurper", 640}};
  s.live.connections = {{"ABC", "", minutesAgo(3000)}, {"CRYPT", "", minutesAgo(800)}};
  s.live.players = {{"[ABC]Bob", "ABC", "lord", minutesAgo(42)},
                    {"[CRYPT]Morticia", "CRYPT", "tw2002", minutesAgo(17)},
                    {"[ABC]Carol", "ABC", "", minutesAgo(3)},
                    {"[CRYPT]Igor", "CRYPT", "lord", minutesAgo(1)}};
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string kind = argc > 1 ? argv[1] : "";
  if ((kind != "hostile" || argc != 4) && (kind != "demo" || argc != 3)) {
    std::fprintf(stderr, "usage: status_page_sample hostile <page.html> <names.json> | demo <page.html>\n");
    return 2;
  }
  Sample s = kind == "hostile" ? hostile() : demo();
  s.live.pid = 4711;  // a running hub
  std::string page = hub::front::statusPage(s.hub, s.plays, s.live, base::Time::now());
  if (!test_support::writeFile(argv[2], page)) return 1;
  if (kind == "hostile" && !test_support::writeFile(argv[3], nlohmann::json(s.names).dump())) return 1;
  return 0;
}
