// The status page as text: hostile names stay text, what the page must never show, names against
// counts, and which BBSes and doors it lists.
#include "src/hub/front/status_page.h"

#include <gtest/gtest.h>

#include <regex>

#include <fmt/format.h>

namespace hub::front {
namespace {

base::Time at(const char* rfc3339) { return *base::Time::parseRFC3339(rfc3339); }

// A hub with two enabled BBSes (one connected), a disabled one, two enabled doors and a closed
// one, with every secret field filled with a text that must not reach the page.
struct PageHub {
  store::Hub hub = store::defaultHub();
  playTotals plays{{"lord", 7}, {"bre", 5}, {"shut", 7777}};
  serverStatus live;

  explicit PageHub(const std::string& players = "names") {
    store::Settings& s = hub.Settings;
    s.HubName = "Wendlow Quorvel";
    s.Listen = "0.0.0.0:52022";
    s.PublicHost = "secret-host.example";
    s.PublicPort = "52023";
    s.BackendRLogin = "10.9.8.7:5130";
    s.JSExec = "/secret/exec/jsexec";
    s.SBBSCtrl = "/secret/ctrl";
    s.NewUserComment = "secret-comment";
    s.StatusPage = "/secret/www/index.html";
    s.StatusPagePlayers = players;
    hub.BBSes = {bbs("ABC", "Alpha BBS", true), bbs("XYZ", "Xylo BBS", true), bbs("OFF", "Gone BBS", false)};
    hub.BBSes[1].LastSeen = at("2024-03-05T16:04:05Z");
    hub.Doors = {store::Door{"lord", "Legend of the Red Dragon", "SECRETXTRN1", true},
                 store::Door{"bre", "Barren Realms Elite", "SECRETXTRN2", true},
                 store::Door{"shut", "Closed Door", "SECRETXTRN3", false}};
    live.pid = 4242;
    live.started = at("2024-03-06T08:00:00Z");
    live.connections = {{"ABC", "192.0.2.77:40001", at("2024-03-06T08:01:00Z")}};
    live.players = {{"[ABC]Bob", "ABC", "", at("2024-03-06T09:30:00Z")},
                    {"[ABC]Carol", "ABC", "lord", at("2024-03-06T09:00:00Z")}};
  }
  static store::BBS bbs(const std::string& tag, const std::string& name, bool enabled) {
    store::BBS b;
    b.Tag = tag;
    b.Name = name;
    b.SSHUser = "secretuser_" + base::ascii::toLower(tag);
    b.PasswordHash = "$2b$10$secrethashsecrethashsecrethashsecrethashsecrethash" + tag;
    b.Enabled = enabled;
    b.Contact = "secret-contact@" + tag;
    b.Notes = "secret notes of " + tag;
    return b;
  }
  std::string page() const { return statusPage(hub, plays, live, at("2024-03-06T10:11:12.5Z")); }
};

// Every tag of a page, in order: the page's structure without its texts.
std::vector<std::string> tags(const std::string& page) {
  std::vector<std::string> out;
  static const std::regex tag("<[^>]*>");
  for (auto it = std::sregex_iterator(page.begin(), page.end(), tag); it != std::sregex_iterator(); ++it) {
    out.push_back(it->str());
  }
  return out;
}

TEST(StatusPage, HostileNamesStayTextInEveryPlace) {
  struct Hostile {
    const char* what;
    std::string name;
    std::string shown;  // as it must appear in the page's source
  };
  const Hostile cases[] = {
      {"script", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"attribute breakout", "\"><img src=x onerror=alert(1)>", "&quot;&gt;&lt;img src=x onerror=alert(1)&gt;"},
      {"single quote and ampersand", "O'Neil & <b>", "O&#39;Neil &amp; &lt;b&gt;"},
      {"comment and cdata", "<!-- --><![CDATA[x]]>", "&lt;!-- --&gt;&lt;![CDATA[x]]&gt;"},
      {"right-to-left override", "\u202Egnp.exe", "\u202Egnp.exe"},
      {"controls and broken UTF-8", "a\x01\x1b[31m\x7f\xff\xc3z\xc2\x85", "a\uFFFD\uFFFD[31m\uFFFD\uFFFD\uFFFDz\uFFFD"},
      {"entity text", "&lt;&#x3c;", "&amp;lt;&amp;#x3c;"},
  };
  PageHub plainHub;
  plainHub.hub.Doors[0].Section = "Classic";
  plainHub.hub.Doors[1].Section = "Strategy";
  const std::vector<std::string> plain = tags(plainHub.page());
  for (const Hostile& c : cases) {
    PageHub h;
    h.hub.Settings.HubName = c.name;
    h.hub.BBSes[0].Name = c.name;
    h.hub.Doors[0].Name = c.name;
    h.hub.Doors[0].Section = c.name;
    h.hub.Doors[1].Section = "Strategy";
    h.live.players[0].id = "[ABC]" + c.name;
    h.live.players[1].bbs = c.name;  // the status file's own text, from another process
    std::string page = h.page();
    // The same elements and attributes as with plain names: nothing was made from a name.
    EXPECT_EQ(tags(page), plain) << c.what;
    // Title, heading, BBS, door (twice: the list and Carol's row), its section, player and the tag
    // from the status file.
    size_t seen = 0;
    for (size_t at = page.find(c.shown); at != std::string::npos; at = page.find(c.shown, at + 1)) ++seen;
    EXPECT_EQ(seen, 8u) << c.what << "\n" << page;
    EXPECT_EQ(page.find("<bdi>" + c.shown + "</bdi>") != std::string::npos, true) << c.what;
  }
}

TEST(StatusPage, NeverShowsSecretsAddressesPathsOrInternalCodes) {
  for (const char* players : {"names", "count"}) {
    PageHub h(players);
    store::Players ps;
    store::Player p;
    p.ID = "[ABC]Bob";
    p.Alias = "SecretAlias";
    p.BackendPass = "SecretBackendPass";
    p.RemotePWHash = "$2b$10$SecretRemoteHash";
    ps["[abc]bob"] = p;
    h.plays = sumPlays(ps);
    std::string page = h.page();
    for (const char* secret : {"secret", "Secret", "SECRET", "52022", "52023", "5130", "10.9.8.7", "192.0.2.77",
                               "40001", "$2b$", "/ctrl", "jsexec", "4242"}) {
      EXPECT_EQ(page.find(secret), std::string::npos) << players << ": " << secret;
    }
    // Only the disabled BBS's and the closed door's names are left out, with their counts.
    EXPECT_EQ(page.find("Gone BBS"), std::string::npos);
    EXPECT_EQ(page.find("Closed Door"), std::string::npos);
    EXPECT_EQ(page.find("OFF"), std::string::npos);
    EXPECT_EQ(page.find("7777"), std::string::npos);
  }
}

TEST(StatusPage, NamesListEachPlayerWhileCountShowsOnlyCounts) {
  const std::string names = PageHub("names").page();
  const std::string count = PageHub("count").page();
  const std::string unset = PageHub("").page();
  EXPECT_EQ(unset, count);  // count is the default

  // Carol came first and plays LORD; Bob sits in the menu. Times are UTC, to the minute.
  EXPECT_NE(names.find("<tr><td><bdi>Carol</bdi></td><td><bdi>ABC</bdi></td><td><bdi>Legend of the Red "
                       "Dragon</bdi></td><td>2024-03-06 09:00</td></tr>\n"
                       "<tr><td><bdi>Bob</bdi></td><td><bdi>ABC</bdi></td><td>menu</td><td>2024-03-06 09:30</td></tr>"),
            std::string::npos)
      << names;
  for (const char* who : {"Bob", "Carol", "09:00", "09:30"}) EXPECT_EQ(count.find(who), std::string::npos) << who;

  for (const std::string& page : {names, count}) {
    EXPECT_NE(page.find("2 players in the hub now: 1 in the menu, 1 in doors. 1 of 2 member BBSes connected. "
                        "12 plays in all."),
              std::string::npos)
        << page;
    // Doors in menu order (by name) with their codes, players now and plays in all; no sections.
    EXPECT_NE(page.find("<tr><td class=\"k\">bre</td><td><bdi>Barren Realms Elite</bdi></td><td class=\"n\">0</td>"
                        "<td class=\"n\">5</td></tr>\n<tr><td class=\"k\">lord</td><td><bdi>Legend of the Red "
                        "Dragon</bdi></td><td class=\"n\">1</td><td class=\"n\">7</td></tr>"),
              std::string::npos);
    EXPECT_EQ(page.find("<h3>"), std::string::npos);
    // BBSes in file order: connected with its players now, or when last seen.
    EXPECT_NE(page.find("<tr><td><bdi>ABC</bdi></td><td><bdi>Alpha BBS</bdi></td><td class=\"n\">2</td>"
                        "<td class=\"on\">connected</td></tr>\n<tr><td><bdi>XYZ</bdi></td><td><bdi>Xylo "
                        "BBS</bdi></td><td class=\"n\">0</td><td class=\"dim\">seen 2024-03-05 16:04</td></tr>"),
              std::string::npos);
    EXPECT_NE(page.find("Page made 2024-03-06 10:11:12 UTC."), std::string::npos);
    EXPECT_EQ(page.find("not running"), std::string::npos);
    EXPECT_NE(page.find(std::string("<meta http-equiv=\"Content-Security-Policy\" content=\"") +
                        std::string(kPagePolicy) + "\">"),
              std::string::npos);
  }
}

// A quiet hub, and a large one: every open door is listed with its code (the menu pages them all);
// a player in a door that has since been removed is in "a door".
TEST(StatusPage, EmptyHubAndManyDoors) {
  store::Hub empty = store::defaultHub();
  std::string page = statusPage(empty, {}, {}, base::Time::now());
  for (const char* line : {"No games are open right now.", "No member BBS yet.", "Nobody is playing right now.",
                           "0 players in the hub now", "The hub is not running right now."}) {
    EXPECT_NE(page.find(line), std::string::npos) << line;
  }

  PageHub h;
  for (int i = 0; i < 40; ++i)
    h.hub.Doors.push_back(store::Door{fmt::format("d{:02}", i), fmt::format("Zz {:02}", i), "X", true});
  h.live.players[0].door = "removed";
  page = h.page();
  for (int i : {0, 31, 32, 39}) {
    EXPECT_NE(page.find(fmt::format("<td class=\"k\">d{0:02}</td><td><bdi>Zz {0:02}</bdi>", i)), std::string::npos) << i;
  }
  EXPECT_EQ(page.find("<td class=\"k\">-</td>"), std::string::npos);
  EXPECT_NE(page.find("<td><bdi>Bob</bdi></td><td><bdi>ABC</bdi></td><td>a door</td>"), std::string::npos);
}

// With sections: a heading and a table per section, in the order of their names without regard to
// case (the first door's spelling heads it), the doors without one last under "Other games"; a
// closed door's section is not shown.
TEST(StatusPage, DoorsBySection) {
  PageHub h;
  h.hub.Doors = {store::Door{"tw", "Trade Wars", "X", true, "strategy"},
                 store::Door{"lord", "Legend of the Red Dragon", "X", true, "Classic Doors"},
                 store::Door{"bre", "Barren Realms Elite", "X", true, "Strategy"},
                 store::Door{"tetris", "Tetris", "X", true},
                 store::Door{"shut", "Closed Door", "X", false, "Hidden"}};
  const std::string page = h.page();
  auto row = [](const char* code, const char* name) {
    return fmt::format("<tr><td class=\"k\">{}</td><td><bdi>{}</bdi></td>", code, name);
  };
  const std::vector<std::string> order = {"<h3><bdi>Classic Doors</bdi></h3>", row("lord", "Legend of the Red Dragon"),
                                          "<h3><bdi>Strategy</bdi></h3>",      row("bre", "Barren Realms Elite"),
                                          row("tw", "Trade Wars"),             "<h3><bdi>Other games</bdi></h3>",
                                          row("tetris", "Tetris")};
  size_t at = 0;
  for (const std::string& part : order) {
    size_t found = page.find(part, at);
    ASSERT_NE(found, std::string::npos) << part << "\n" << page;
    at = found + part.size();
  }
  EXPECT_EQ(page.find("Hidden"), std::string::npos);
  EXPECT_EQ(page.find("<h3><bdi>strategy</bdi></h3>"), std::string::npos);
}

}  // namespace
}  // namespace hub::front
