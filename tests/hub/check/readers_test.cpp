// The readers under check: Synchronet's ini files (with their includes), its numbers and lists,
// the checks on its files (each a small ini text against the lines it must give), Linux's table
// of listening sockets, and systemd's units with their sandbox.
#include <filesystem>

#include <gtest/gtest.h>

#include "src/hub/check/ini.h"
#include "src/hub/check/listening.h"
#include "src/hub/check/synchronet.h"
#include "src/hub/check/unit.h"
#include "tests/support/temp_dir.h"

namespace hub::check {
namespace {

// Parser rules pinned here: CRLF and LF endings both work, text after a closing bracket is
// dropped, leading tabs are trimmed, and keys before the first header belong to the section named
// "". Section and key lookups ignore case.
TEST(Ini, ReadsAsSynchronetWritesIt) {
  Ini ini = Ini::parse(
      "root = 1\r\n"
      "; a remark = no\n"
      "[BBS]\tTerminal (Telnet, SSH, RLogin, Raw-TCP) Server\n"
      "\tAutoStart = true\n"
      "\tRLoginInterface =\n"
      "\tOptions = XTRN_MINIMIZED | ALLOW_RLOGIN\n"
      "[prog:GAMES:LORD]\n"
      "\tsettings=0x104005\n"
      "[bbs]\n"
      "\tRLoginPort = 2513\n"
      "\tAutoStart = false\n");
  EXPECT_EQ(ini.get("", "ROOT"), "1");
  // The remark holds an equals sign, so a parser that split on it before testing for the semicolon
  // would store a bogus key.
  EXPECT_EQ(ini.get("", "; a remark"), std::nullopt);
  EXPECT_EQ(ini.get("bbs", "autostart"), "true");       // the first section that sets it
  EXPECT_EQ(ini.get("BBS", "RLoginPort"), "2513");      // a later section of that name
  EXPECT_EQ(ini.get("BBS", "RLoginInterface"), "");     // set, and blank
  EXPECT_EQ(ini.get("BBS", "Nothing"), std::nullopt);
  // The prefix is matched without regard to case, but the section keeps its name as written. The
  // assertion on the size stops the test before the index [0] below could run past an empty
  // result.
  ASSERT_EQ(ini.withPrefix("PROG:").size(), 1u);
  EXPECT_EQ(ini.withPrefix("prog:")[0]->name, "prog:GAMES:LORD");
}

// An include is expanded at the position of its line. As the first section that sets a key wins,
// an include at the top of a file overrides the sections below it.
TEST(Ini, IncludesStandWhereTheyAre) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir.file("modopts.d"));
  // b.ini is written before a.ini, so the order of creation differs from the order by name that
  // the test expects.
  dir.write("modopts.d/b.ini", "[logon]\nrlogin_auto_xtrn = false\n");
  dir.write("modopts.d/a.ini", "[xtrnmenu]\nx = 1\n");
  dir.write("modopts.d/c.txt", "[logon]\nshow_avatar = maybe\n");
  dir.write("modopts.ini", "; remark\n!include modopts.d/*.ini\n[logon]\nrlogin_auto_xtrn = true\nshow_avatar = no\n");
  base::Result<Ini> ini = readIni(dir.file("modopts.ini"));
  ASSERT_TRUE(ini.ok()) << ini.error().message();
  // Sections of the same name are kept apart: xtrnmenu from a.ini, logon from b.ini and logon from
  // modopts.ini itself. Reading c.txt too would make four.
  ASSERT_EQ(ini->sections.size(), 3u);
  EXPECT_EQ(ini->sections[0].name, "xtrnmenu");  // a.ini before b.ini
  EXPECT_EQ(ini->get("logon", "rlogin_auto_xtrn"), "false");  // the included file comes first
  EXPECT_EQ(ini->get("logon", "show_avatar"), "no");          // .txt is not *.ini
  // A file that cannot be read gives an error, not an empty Ini, so a caller can tell it from a
  // file with no settings.
  EXPECT_FALSE(readIni(dir.file("missing.ini")).ok());
}

// Each text goes through both readers. A number must use up the whole trimmed text, so "12a" and a
// bare "0x" give nothing. The twenty nines exceed the largest uint64_t, 18446744073709551615, and
// are refused instead of wrapped. As a truth, a number other than 0 is true, and words work where
// iniNumber finds nothing.
TEST(Ini, NumbersTruthsAndLists) {
  struct {
    const char* text;
    std::optional<uint64_t> number;
    std::optional<bool> truth;
  } cases[] = {
      {"0", 0, false},           {"1", 1, true},           {"5", 5, true},
      {"0x104004", 0x104004, true}, {"0X1F", 0x1f, true},  {" 12 ", 12, true},
      {"true", std::nullopt, true}, {"Yes", std::nullopt, true}, {"off", std::nullopt, false},
      {"", std::nullopt, std::nullopt}, {"0x", std::nullopt, std::nullopt}, {"12a", std::nullopt, std::nullopt},
      {"99999999999999999999", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(iniNumber(c.text), c.number) << c.text;
    EXPECT_EQ(iniBool(c.text), c.truth) << c.text;
  }
  // Items are trimmed and blank ones dropped, so the comma at the end adds no third address.
  EXPECT_EQ(iniList("0.0.0.0, ::,", ','), (std::vector<std::string>{"0.0.0.0", "::"}));
  EXPECT_EQ(iniList("XTRN_MINIMIZED|ALLOW_RLOGIN | NO_EVENTS", '|'),
            (std::vector<std::string>{"XTRN_MINIMIZED", "ALLOW_RLOGIN", "NO_EVENTS"}));
  EXPECT_TRUE(iniList("  ", ',').empty());
}

// The levels of a report's lines, and its text, for comparing.
std::vector<Level> levels(const Report& r) {
  // Comparing the whole vector checks the count and order of the lines as well as their levels; an
  // extra line fails the test.
  std::vector<Level> out;
  for (const Line& l : r.lines()) out.push_back(l.level);
  return out;
}
// An empty report gives an empty string, in which find("") still succeeds. Cases that expect no
// lines rely on this.
std::string text(const Report& r) {
  std::string out;
  for (const Line& l : r.lines()) out += lineText(l) + "\n";
  return out;
}

constexpr const char* kOn =
    "[Global]\n\tInterface = 127.0.0.1\n[BBS]\n\tAutoStart = true\n\tRLoginInterface =\n\tRLoginPort = 2513\n"
    "\tOptions = XTRN_MINIMIZED | ALLOW_RLOGIN | NO_EVENTS\n";

TEST(Synchronet, RLoginServerSettings) {
  struct {
    const char* name;
    std::string sbbs;
    std::string host;
    int port;
    Level level;
    const char* says;  // a piece of the line
  } cases[] = {
      {"on_where_the_hub_looks", kOn, "127.0.0.1", 2513, Level::ok, "on, at 127.0.0.1:2513"},
      {"another_port", kOn, "127.0.0.1", 513, Level::problem, "at 127.0.0.1:2513"},
      {"another_address", kOn, "10.0.0.5", 2513, Level::problem, "not at 10.0.0.5:2513"},
      {"option_missing", "[BBS]\nOptions = XTRN_MINIMIZED | ALLOW_SSH\nRLoginPort=513\n", "127.0.0.1", 513,
       Level::problem, "ALLOW_RLOGIN is not in"},
      {"not_started", "[BBS]\nAutoStart = false\nOptions = ALLOW_RLOGIN\n", "127.0.0.1", 513, Level::problem,
       "AutoStart is false"},
      {"defaults_every_address_513", "[BBS]\nOptions = ALLOW_RLOGIN\n", "192.168.1.2", 513, Level::ok, "0.0.0.0:513"},
      {"own_interface_beats_global",
       "[Global]\nInterface = 0.0.0.0\n[BBS]\nRLoginInterface = 127.0.0.2\nOptions = ALLOW_RLOGIN\n", "127.0.0.1", 513,
       Level::problem, "at 127.0.0.2:513"},
      {"interface_with_its_own_port", "[Global]\nInterface = 127.0.0.1:6513,::1\n[BBS]\nOptions=ALLOW_RLOGIN\n",
       "127.0.0.1", 6513, Level::ok, "127.0.0.1:6513, [::1]:513"},
      {"ipv6_wildcard", "[Global]\nInterface = 0.0.0.0,::\n[BBS]\nOptions=ALLOW_RLOGIN\n", "::1", 513, Level::ok, "[::]:513"},
      {"option_case", "[BBS]\nOptions = allow_rlogin\n", "127.0.0.1", 513, Level::ok, "on"},
  };
  for (const auto& c : cases) {
    Report r;
    checkRLoginSettings(Ini::parse(c.sbbs), "ctrl/sbbs.ini", c.host, c.port, r);
    // Each case must give exactly one line, even when several settings could be remarked on. The
    // assertion also guards the index [0] below.
    ASSERT_EQ(r.lines().size(), 1u) << c.name;
    EXPECT_EQ(r.lines()[0].level, c.level) << c.name << ": " << text(r);
    EXPECT_NE(text(r).find(c.says), std::string::npos) << c.name << ": " << text(r);
  }
}

// The count is the smaller of LastNode - FirstNode + 1 and the number of entries in [node_dir].
// Nodes 1 to 20 make 20, but four folders bring that down to 4. A range that runs backwards, 5 to
// 4, gives 0 and not a negative count.
TEST(Synchronet, NodesAreTheSmallerOfTheRangeAndTheFolders) {
  Ini main = Ini::parse("lastnode=250\n[node_dir]\n1=../node1/\n2=../node2/\n3=../node3/\n4=../node4/\n[dir]\n");
  EXPECT_EQ(nodeCount(Ini::parse("[BBS]\nFirstNode=1\nLastNode=4\n"), main), 4);
  EXPECT_EQ(nodeCount(Ini::parse("[BBS]\nFirstNode=2\nLastNode=3\n"), main), 2);
  EXPECT_EQ(nodeCount(Ini::parse("[BBS]\nFirstNode=1\nLastNode=20\n"), main), 4);  // not the root lastnode
  EXPECT_EQ(nodeCount(Ini::parse("[BBS]\nFirstNode=5\nLastNode=4\n"), main), 0);

  // The nodes needed are perBBS times bbses: 10 * 2 = 20, so 20 nodes pass and 19 draw a warning.
  // A perBBS of 0 is not taken as a need of zero nodes; it warns even with 4 nodes and one BBS.
  // MaxConcurrentConnections adds a second line when it is too low, as 5 is here; 0 or a missing
  // key adds none.
  struct {
    int nodes;
    int64_t perBBS;
    int bbses;
    const char* sbbs;
    std::vector<Level> want;
  } cases[] = {
      {20, 10, 2, "[BBS]\n", {Level::ok}},
      {19, 10, 2, "[BBS]\n", {Level::warning}},
      {4, 0, 1, "[BBS]\n", {Level::warning}},
      {20, 10, 2, "[BBS]\nMaxConcurrentConnections=0\n", {Level::ok}},
      {20, 10, 2, "[BBS]\nMaxConcurrentConnections=20\n", {Level::ok}},
      {20, 10, 2, "[BBS]\nMaxConcurrentConnections=5\n", {Level::ok, Level::warning}},
  };
  for (const auto& c : cases) {
    Report r;
    checkNodes(Ini::parse(c.sbbs), c.nodes, c.perBBS, c.bbses, r);
    EXPECT_EQ(levels(r), c.want) << c.nodes << " nodes, " << c.sbbs << text(r);
  }
}

TEST(Synchronet, Doors) {
  // The settings of LORD and SOLO differ in the lowest bit, which decides multi-user: 0x104005 has
  // it, 0x104004 does not, and decimal 5 has it too. A blank ars counts the same as a missing one.
  // LORDMAINT is an event and GAMES a section, so neither may be taken for a program.
  Ini xtrn = Ini::parse(
      "[sec:GAMES]\nname=Games\n"
      "[prog:GAMES:LORD]\nars=\nexecution_ars=\nsettings=0x104005\n"
      "[prog:GAMES:SOLO]\nars=\nsettings=0x104004\n"
      "[prog:GAMES:DEC]\nsettings=5\n"
      "[prog:GAMES:LOCKED]\nars=LEVEL 90\nsettings=1\n"
      "[prog:MAIN:RUNONLY]\nexecution_ars=SYSOP\nsettings=1\n"
      "[event:LORDMAINT]\nsettings=1\n");
  struct {
    const char* xtrn;
    bool enabled;
    std::vector<Level> want;
    const char* says;
  } cases[] = {
      {"LORD", true, {Level::ok}, "GAMES:LORD is there and multi-user"},
      {"lord", true, {Level::ok}, "multi-user"},
      {"DEC", true, {Level::ok}, "multi-user"},
      {"SOLO", true, {Level::problem}, "not multi-user (settings=0x104004)"},
      {"LOCKED", true, {Level::warning}, "ars=LEVEL 90"},
      {"RUNONLY", true, {Level::warning}, "execution_ars=SYSOP"},
      {"LORDMAINT", true, {Level::problem}, "no external program with the internal code LORDMAINT"},
      {"GAMES", true, {Level::problem}, "no external program"},
      {"NOSUCH", false, {}, ""},  // closed doors are not looked at
  };
  for (const auto& c : cases) {
    Report r;
    // One door per report, so that the levels belong to this case alone. The door's own name
    // differs from its code, which shows that the lookup goes by the code.
    checkDoors(xtrn, {store::Door{"d", "A Door", c.xtrn, c.enabled}}, r);
    EXPECT_EQ(levels(r), c.want) << c.xtrn << ": " << text(r);
    EXPECT_NE(text(r).find(c.says), std::string::npos) << c.xtrn << ": " << text(r);
  }
}

TEST(Synchronet, AccountsAndTheStartOfDoors) {
  // Two lines come out in a fixed order: password ageing from the root pwdays, then expiry from
  // expiration_days in [newuser]. A missing key is treated like 0, which is fine.
  struct {
    const char* main;
    std::vector<Level> want;
  } accounts[] = {
      {"pwdays=0\n[newuser]\nexpiration_days=0\n", {Level::ok, Level::ok}},
      {"pwdays=90\n[newuser]\nexpiration_days=0\n", {Level::warning, Level::ok}},
      {"[newuser]\nexpiration_days=30\n", {Level::ok, Level::warning}},
      {"[expired]\npwdays=5\n", {Level::ok, Level::ok}},  // only the root pwdays counts
  };
  for (const auto& c : accounts) {
    Report r;
    checkAccounts(Ini::parse(c.main), r);
    EXPECT_EQ(levels(r), c.want) << c.main << text(r);
  }
  // The option must stand in [logon] and read as true by the rules of iniBool, so "yes" passes.
  // The same key under [login] does not count.
  struct {
    const char* modopts;
    Level want;
  } starts[] = {
      {"[logon]\nrlogin_auto_xtrn = true\n", Level::ok},
      {"[logon]\nrlogin_auto_xtrn = false\n", Level::problem},
      {"[logon]\nshow_avatar = true\n", Level::problem},  // logon.js reads a missing option as false
      {"[login]\nrlogin_auto_xtrn = true\n", Level::problem},
      {"[logon]\nrlogin_auto_xtrn = yes\n", Level::ok},
  };
  for (const auto& c : starts) {
    Report r;
    checkAutoXtrn(Ini::parse(c.modopts), r);
    EXPECT_EQ(levels(r), std::vector<Level>{c.want}) << c.modopts << text(r);
  }
  // A relative data path is taken from the ctrl folder and tidied: /sbbs/ctrl with ../data/
  // becomes /sbbs/data/. An absolute path is returned as written, without an added slash. With no
  // setting, ../data/ is assumed.
  EXPECT_EQ(dataFolder(Ini::parse("[dir]\ndata=../data/\n"), "/sbbs/ctrl"), "/sbbs/data/");
  EXPECT_EQ(dataFolder(Ini::parse("[dir]\ndata=/srv/bbsdata\n"), "/sbbs/ctrl"), "/srv/bbsdata");
  EXPECT_EQ(dataFolder(Ini::parse(""), "/sbbs/ctrl"), "/sbbs/data/");
}

// The menu pages its doors: however many are open, none is left out, and check says so.
TEST(Menu, EveryOpenDoorIsOnTheMenu) {
  store::Hub hub;
  for (int i = 0; i < 120; ++i) hub.Doors.push_back(store::Door{"d" + std::to_string(i), "Door", "X", true});
  // The closed door must stay out of the count: 121 doors are stored and the line must say 120.
  // The open ones share a name and a code and differ by ID, so merging them by name would show up
  // as well.
  hub.Doors.push_back(store::Door{"closed", "AAA closed", "X", false});
  Report r;
  checkMenu(hub, r);
  ASSERT_EQ(levels(r), std::vector<Level>{Level::ok});
  EXPECT_NE(text(r).find("menu: 120 open doors, all on the menu"), std::string::npos) << text(r);
}

TEST(Listening, ProcNetTcp) {
  // The kernel prints an IPv4 address as a 32-bit number in the machine's byte order, so on a
  // little-endian machine 0100007F reads backwards as 127.0.0.1. The port is plain hex: 09D1 is
  // 2513. State 0A is a listening socket; 06 and 01 are the two that must be skipped.
  const char* v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:09D1 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
      "   1: 00000000:07E6 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 2 1\n"
      "   2: 0100007F:09D1 0100007F:D431 06 00000000:00000000 03:00000000 00000000     0        0 0 3\n"
      "   3: 0200007F:0202 0100007F:D432 01 00000000:00000000 00:00000000 00000000     0        0 3 1\n";
  // An IPv6 address is four such 32-bit words, each with its bytes swapped on its own: the last
  // word 01000000 is 00000001, hence ::1. These rows stop soon after the state, so the parser may
  // not insist on the later columns.
  const char* v6 =
      "  sl  local_address                         remote_address                        st tx_queue\n"
      "   0: 00000000000000000000000000000000:1F90 00000000000000000000000000000000:0000 0A 00000000\n"
      "   1: 00000000000000000000000001000000:0201 00000000000000000000000000000000:0000 0A 00000000\n"
      "   2: 0000000000000000FFFF00000100007F:1F91 00000000000000000000000000000000:0000 0A 00000000\n";
  std::vector<Listener> all = parseProcNetTcp(v4, false);
  ASSERT_EQ(all.size(), 2u);  // TIME_WAIT and ESTABLISHED are not listening
  EXPECT_EQ(all[0].address, "127.0.0.1");
  EXPECT_EQ(all[0].port, 2513);
  EXPECT_EQ(all[1].address, "0.0.0.0");
  EXPECT_EQ(all[1].port, 2022);
  // Appended after the two IPv4 entries, so the IPv6 ones take indexes 2 to 4, and listensFor
  // searches both tables together as a caller would need.
  for (Listener& l : parseProcNetTcp(v6, true)) all.push_back(l);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[2].address, "::");
  EXPECT_EQ(all[3].address, "::1");
  EXPECT_EQ(all[3].port, 513);
  EXPECT_EQ(all[4].address, "::ffff:127.0.0.1");

  EXPECT_TRUE(listensFor(all, "127.0.0.1", 2513));
  EXPECT_FALSE(listensFor(all, "127.0.0.2", 2513));
  EXPECT_TRUE(listensFor(all, "127.0.0.5", 2022));   // 0.0.0.0
  EXPECT_TRUE(listensFor(all, "10.1.2.3", 8080));    // :: takes IPv4 too
  EXPECT_TRUE(listensFor(all, "::1", 513));
  // Port 513 is held by ::1 alone. A listener on one address does not serve another, not even the
  // loopback of the other family.
  EXPECT_FALSE(listensFor(all, "127.0.0.1", 513));
  EXPECT_TRUE(listensFor(all, "127.0.0.1", 8081));   // mapped
  EXPECT_FALSE(listensFor(all, "::1", 2022));        // 0.0.0.0 is IPv4 only
  EXPECT_TRUE(parseProcNetTcp("", false).empty());
  // A row that does not parse is skipped, and the first line is taken as the heading.
  EXPECT_TRUE(parseProcNetTcp("heading\n   0: junk\n", false).empty());
}

TEST(Unit, UserFolderAndSandbox) {
  // The folder comes from the -d argument of ExecStart. StateDirectory=quorvel makes
  // /var/lib/quorvel writable although ProtectSystem=strict closes the rest, and the
  // ReadWritePaths behind the hash must have no effect.
  const std::string packaged =
      "[Service]\nExecStart=/usr/bin/quorvel -d /var/lib/quorvel serve\nUser=quorvel\nStateDirectory=quorvel\n"
      "#   ReadWritePaths=/sbbs\nProtectSystem=strict\nProtectHome=yes\n";
  Unit unit = parseUnit("/lib/systemd/system/quorvel.service", {packaged});
  EXPECT_EQ(unit.user, "quorvel");
  EXPECT_EQ(unit.folder, "/var/lib/quorvel");
  EXPECT_TRUE(sandboxWrites(unit, "/var/lib/quorvel"));
  EXPECT_TRUE(sandboxWrites(unit, "/var/lib/quorvel/players.json"));
  // Paths are compared by whole components; a bare text prefix would let /var/lib/quorvelx pass as
  // part of /var/lib/quorvel.
  EXPECT_FALSE(sandboxWrites(unit, "/var/lib/quorvelx"));
  EXPECT_FALSE(sandboxWrites(unit, "/sbbs/data/user"));
  EXPECT_FALSE(sandboxWrites(unit, "/home/sbbs/data"));

  // The texts are applied in order, the unit first and then its drop-ins. ReadWritePaths takes
  // several paths split by spaces, and a leading minus, systemd's mark for a path that may be
  // missing, is not part of the path.
  Unit edited = parseUnit("", {packaged, "[Service]\nReadWritePaths=/sbbs -/srv/kestrine\n"});
  EXPECT_TRUE(sandboxWrites(edited, "/sbbs/data/user"));
  EXPECT_TRUE(sandboxWrites(edited, "/srv/kestrine"));
  // An empty assignment clears the list gathered so far, so the /sbbs of the earlier drop-in is
  // gone.
  Unit cleared = parseUnit("", {packaged, "[Service]\nReadWritePaths=/sbbs\n", "[Service]\nReadWritePaths=\n"});
  EXPECT_FALSE(sandboxWrites(cleared, "/sbbs/data/user"));
  // The later ProtectHome replaces yes. With tmpfs the real home folders are hidden, and BindPaths
  // brings back /home/sbbs alone.
  Unit home = parseUnit("", {packaged, "[Service]\nProtectHome=tmpfs\nBindPaths=/home/sbbs\n"});
  EXPECT_TRUE(sandboxWrites(home, "/home/sbbs/data/user"));
  EXPECT_FALSE(sandboxWrites(home, "/home/other"));

  // A unit that service install wrote: no sandbox at all; the folder in quotes.
  Unit plain = parseUnit("", {"[Service]\nExecStart=/usr/local/bin/quorvel -d \"/srv/my hub\" serve\n"});
  EXPECT_EQ(plain.user, "");
  EXPECT_EQ(plain.folder, "/srv/my hub");
  EXPECT_TRUE(sandboxWrites(plain, "/sbbs/data/user"));
  // ProtectSystem=full closes /usr and /etc with what lies below them, so a BBS under /usr/local
  // is out of reach while /sbbs stays writable.
  Unit full = parseUnit("", {"[Service]\nProtectSystem=full\n"});
  EXPECT_FALSE(sandboxWrites(full, "/etc/x"));
  EXPECT_FALSE(sandboxWrites(full, "/usr/local/sbbs"));
  EXPECT_TRUE(sandboxWrites(full, "/sbbs"));
}

TEST(Unit, FoundWithItsDropInsAdministratorsFirst) {
  // The folders are given in order of precedence. etc holds a drop-in but no unit, so the unit
  // itself must come from lib while the drop-ins are gathered from both. Of two drop-ins with the
  // same file name the one in the earlier folder wins: etc's override.conf hides lib's.
  // 10-more.conf has no namesake and still applies, changing the user from quorvel to sbbs.
  test_support::TempDir dir;
  for (const char* d : {"etc/quorvel.service.d", "lib/quorvel.service.d"}) std::filesystem::create_directories(dir.file(d));
  dir.write("etc/quorvel.service.d/override.conf", "[Service]\nReadWritePaths=/sbbs\n");
  dir.write("lib/quorvel.service", "[Service]\nExecStart=/usr/bin/quorvel -d /var/lib/quorvel serve\nUser=quorvel\n"
                                   "ProtectSystem=strict\n");
  dir.write("lib/quorvel.service.d/override.conf", "[Service]\nReadWritePaths=/ignored\n");
  dir.write("lib/quorvel.service.d/10-more.conf", "[Service]\nUser=sbbs\n");
  std::optional<Unit> unit = findUnit("quorvel", {dir.file("etc"), dir.file("lib")});
  // Stops here when nothing was found, since the lines below dereference the optional.
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->path, dir.file("lib/quorvel.service"));
  EXPECT_EQ(unit->user, "sbbs");
  EXPECT_TRUE(sandboxWrites(*unit, "/sbbs/data"));
  EXPECT_FALSE(sandboxWrites(*unit, "/ignored"));
  // A unit that is in none of the folders gives an empty optional, even though its name begins
  // with that of one that exists.
  EXPECT_FALSE(findUnit("quorvel-connector", {dir.file("etc"), dir.file("lib")}));
}

}  // namespace
}  // namespace hub::check
