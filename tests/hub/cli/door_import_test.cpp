// Doors with sections (door add --section, door section, door list's SECTION column) and door
// import: which programs of a small xtrn.ini it takes and why it leaves the others out, as a table
// of cases; the command on a hub folder (dry run, second run, kestrine, errors); and against the
// real Synchronet's xtrn.ini with 120 multi-user programs in 8 sections, cross-checked with what
// Synchronet itself reads from it.
#include "src/hub/cli/door_import.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "tests/hub/cli/cli_fixture.h"
#include "tests/support/process.h"
#include "tests/support/real_synchronet.h"

namespace hub::cli {
namespace {

using clitest::HubFolder;
using clitest::Outcome;

// A program of xtrn.ini as SCFG writes it.
std::string prog(const std::string& sec, const std::string& code, const std::string& name, const std::string& settings,
                 const std::string& event = "0", const std::string& ars = "", const std::string& execArs = "") {
  // The arguments go in by the order of the template, not of the parameters: ars and execution_ars
  // stand before settings and event in the section. The code is used twice, in the header and as
  // the script name in cmd. With the defaults a program is no event and asks for no access, so a
  // case only names what it is about. The multi-user flag is the lowest bit of settings, so "1" is
  // the plainest program that import takes.
  return fmt::format("[prog:{}:{}]\n\tname={}\n\tars={}\n\texecution_ars={}\n\ttype=0\n\tsettings={}\n\tevent={}\n"
                     "\tcmd=?{}.js\n",
                     sec, code, name, ars, execArs, settings, event, code);
}

// Returns text like prog does, so a test builds its xtrn.ini by joining the pieces. The order of
// the pieces matters, because the tests expect the doors in file order.
std::string sec(const std::string& code, const std::string& name, const std::string& ars = "") {
  return fmt::format("[sec:{}]\n\tname={}\n\tars={}\n", code, name, ars);
}

// Each input is either stored in its trimmed form or refused with one and the same message,
// whatever the reason for refusing it.
TEST(SectionName, TrimmedAndChecked) {
  struct Case {
    std::string in;
    // A null pointer and "" mean different things here: blank input is accepted and stored as an
    // empty name, which is how a door's section is taken away again.
    const char* stored;  // nullptr: refused
  };
  // Some literals are split after a hexadecimal escape because such an escape takes in every hex
  // digit that follows: "\x01cArcade" in one piece would read 01cA as a single number. Keep the
  // split when changing them.
  const Case cases[] = {
      {"Classic Doors", "Classic Doors"},
      {"  Arcade \t", "Arcade"},
      {"", ""},
      {"   ", ""},
      {"Jeux d'\u00e9t\u00e9 \u6F22", "Jeux d'\u00e9t\u00e9 \u6F22"},
      {std::string(40, 'x'), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {std::string(41, 'x'), nullptr},
      {"Arc\tade", nullptr},
      {"Arc\x1b[31made", nullptr},
      {"\x01" "cArcade", nullptr},  // a Synchronet colour code
      {"Arc\xc2\x85" "ade", nullptr},  // C1 control
      {"\u202Eedacra", nullptr},     // direction override
      {"Arc\xff" "ade", nullptr},     // not UTF-8
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = sectionName(c.in);
    // Compares the pointer, not the text, so that an expected "" goes to the branch that wants
    // success.
    if (c.stored == nullptr) {
      ASSERT_FALSE(got.ok()) << c.in;
      EXPECT_EQ(got.error().message(), "a section name is at most 40 printable characters (no control characters)");
    } else {
      // Must stop the test on failure, since the next line reads the value out of the result.
      ASSERT_TRUE(got.ok()) << c.in;
      EXPECT_EQ(*got, c.stored);
    }
  }
  // The 40 two-byte characters are within the rule: characters count, not bytes.
  std::string e40;
  // Each of these characters takes two bytes in UTF-8, so the string is 80 bytes long but 40
  // characters. A limit that counted bytes would refuse it.
  for (int i = 0; i < 40; ++i) e40 += "\u00e9";
  EXPECT_TRUE(sectionName(e40).ok());
}

// What a plan shows: "code/XTRN/section/name" per door added, "XTRN: why" per program left out.
struct Shown {
  // Both lists keep the order of the plan, so comparing them also checks the order in which doors
  // are added and programs reported.
  std::vector<std::string> added;
  std::vector<std::string> leftOut;
  // Programs that a door of the hub already starts. They are only counted, and appear in neither
  // list.
  size_t offered = 0;
};

// Turns a plan into plain strings, so that a case can state its result in one line per program and
// a failure prints readably.
Shown show(const importPlan& plan) {
  Shown s;
  for (const store::Door& d : plan.added) {
    // Checked here for every added door because the string made from it does not show whether the
    // door is enabled.
    EXPECT_TRUE(d.Enabled);
    s.added.push_back(fmt::format("{}/{}/{}/{}", d.Code, d.Xtrn, d.Section, d.Name));
  }
  for (const leftOutProgram& p : plan.leftOut) s.leftOut.push_back(p.xtrn + ": " + p.why);
  s.offered = plan.offered;
  return s;
}

// Runs planImport on ini text and lists in memory, with no hub folder involved. What the command
// prints and writes is left to the DoorImport tests below.
TEST(PlanImport, WhatIsTakenAndWhy) {
  const std::string games = sec("GAMES", "Classic Games");
  const std::string op = sec("OPERATOR", "Operator", "SYSOP");
  struct Case {
    const char* what;
    std::string ini;
    // The doors the hub has before the import. They are matched by XTRN without regard to case and
    // whatever their own code or status: the closed door "legend" with XTRN "lord" makes the
    // program LORD count as offered. A door that shares only the code, such as bre starting BRE2,
    // keeps the program out instead.
    std::vector<store::Door> doors;
    // Sections asked for by code or name, in either case. Empty means the whole file, and then
    // access requirements keep programs out. Naming a section lifts that rule for its programs but
    // not the multi-user one: with "operator" named SCFG comes in, while SCFGANSI stays out for
    // its settings alone.
    std::vector<std::string> named;
    std::vector<std::string> added;
    // All reasons found for a program are joined by "; ", and within the access reason the
    // section's requirement comes before the program's own.
    std::vector<std::string> leftOut;
    size_t offered = 0;
  };
  // To follow the settings, look at the lowest bit: 0x4005 and 0x80001 have it and are taken,
  // 0x4004 and 0x104004 lack it and are left out. An empty value is reported as 0, but a word such
  // as "many" is reported as not a number. Codes are compared in lower case, so TWICE and twice
  // collide: the first one in the file wins and the second is left out.
  const Case cases[] = {
      {"multi-user programs, their sections' names, hexadecimal settings",
       games + sec("ARCADE", "Arcade") + prog("GAMES", "LORD", "Legend of the Red Dragon", "1") +
           prog("ARCADE", "TETRIS", "Tetris", "0x4005") + prog("GAMES", "BRE", "Barren Realms Elite", "0x80001"),
       {},
       {},
       {"lord/LORD/Classic Games/Legend of the Red Dragon", "tetris/TETRIS/Arcade/Tetris",
        "bre/BRE/Classic Games/Barren Realms Elite"},
       {}},
      {"single-user, unreadable settings, events",
       games + prog("GAMES", "SOLO", "Solo", "0x4004") + prog("GAMES", "NOSET", "No Settings", "") +
           prog("GAMES", "ODD", "Odd", "many") + prog("GAMES", "BULL", "Bulletins", "5", "1") +
           prog("GAMES", "LATE", "Late", "1", "0x3"),
       {},
       {},
       {},
       {"SOLO: not multi-user (settings=0x4004)", "NOSET: not multi-user (settings=0)",
        "ODD: settings=many is not a number", "BULL: runs as an event (event=1)", "LATE: runs as an event (event=0x3)"}},
      {"access requirements of programs and sections; every reason given",
       games + op + prog("GAMES", "ANSIONLY", "Ansi Only", "1", "0", "ANSI") +
           prog("GAMES", "PAYING", "Paying", "1", "0", "", "CREDITS 10") + prog("OPERATOR", "SCFG", "Config", "1") +
           prog("OPERATOR", "SCFGANSI", "Config ANSI", "0x104004", "0", "ANSI"),
       {},
       {},
       {},
       {"ANSIONLY: asks for ars=ANSI", "PAYING: asks for execution_ars=CREDITS 10",
        "SCFG: asks for section OPERATOR ars=SYSOP",
        "SCFGANSI: not multi-user (settings=0x104004); asks for section OPERATOR ars=SYSOP, ars=ANSI"}},
      {"a named section comes whole, access and all, and only it; named by its name or code",
       games + op + prog("GAMES", "LORD", "Lord", "1") + prog("OPERATOR", "SCFG", "Config", "1") +
           prog("OPERATOR", "SCFGANSI", "Config ANSI", "0x104004", "0", "ANSI"),
       {},
       {"operator"},
       {"scfg/SCFG/Operator/Config"},
       {"SCFGANSI: not multi-user (settings=0x104004)"}},
      {"sections named by name, two of them", games + sec("ARCADE", "Arcade", "LEVEL 60") + sec("OTHER", "Other") +
           prog("GAMES", "LORD", "Lord", "1") + prog("ARCADE", "TETRIS", "Tetris", "1") + prog("OTHER", "X", "X", "1"),
       {},
       {"classic games", "ARCADE"},
       {"lord/LORD/Classic Games/Lord", "tetris/TETRIS/Arcade/Tetris"},
       {}},
      {"codes: terminal types, codes that are no door codes",
       games + prog("GAMES", "ANSI", "Ansi Art", "1") + prog("GAMES", "XTERM256", "Xterm Game", "1") +
           prog("GAMES", "DOT.EXE", "Dot", "1") + prog("GAMES", "ABCDEFGHIJKLMNOPQRSTU", "Long", "1") +
           prog("GAMES", "TW-2002", "Trade Wars", "1"),
       {},
       {},
       {"tw-2002/TW-2002/Classic Games/Trade Wars"},
       {"ANSI: ansi is a terminal type, which never starts a door",
        "XTERM256: xterm256 is a terminal type, which never starts a door",
        "DOT.EXE: \"dot.exe\" is not a door code (1-20 of a-z 0-9 _ -)",
        "ABCDEFGHIJKLMNOPQRSTU: \"abcdefghijklmnopqrstu\" is not a door code (1-20 of a-z 0-9 _ -)"}},
      {"programs already offered stay as they are; a door with the code and another XTRN is left alone",
       games + prog("GAMES", "LORD", "Lord", "1") + prog("GAMES", "BRE", "Bre", "1") + prog("GAMES", "TW", "TW", "1"),
       {store::Door{"legend", "My Lord", "lord", false}, store::Door{"bre", "Barren", "BRE2", true}},
       {},
       {"tw/TW/Classic Games/TW"},
       {"BRE: the hub's door bre starts XTRN BRE2; left alone"},
       1},
      {"a section without [sec:], a program without a name, a section name the rule refuses, a code twice",
       sec("LONG", std::string(41, 'L')) + prog("NOSEC", "NONAME", "", "1") + prog("LONG", "INLONG", "In Long", "1") +
           sec("A", "A") + prog("A", "TWICE", "Twice", "1") + prog("A", "twice", "Twice Again", "1"),
       {},
       {},
       {"noname/NONAME/NOSEC/NONAME", "twice/TWICE/A/Twice"},
       {"INLONG: the section's name: a section name is at most 40 printable characters (no control characters)",
        "twice: another program has the code twice"}},
      {"remarks, blanks around names and values", "; remark\n" + games +
           "[prog:GAMES:LORD]   ; the dragon\n name = Lord \n settings = 1\n",
       {},
       {},
       {"lord/LORD/Classic Games/Lord"},
       {}},
  };
  for (const Case& c : cases) {
    base::Result<importPlan> plan = planImport(check::Ini::parse(c.ini), c.doors, c.named);
    // The case's title is part of each message, since the loop gives no other hint which row
    // failed.
    ASSERT_TRUE(plan.ok()) << c.what << ": " << plan.error().message();
    Shown s = show(*plan);
    EXPECT_EQ(s.added, c.added) << c.what;
    EXPECT_EQ(s.leftOut, c.leftOut) << c.what;
    EXPECT_EQ(s.offered, c.offered) << c.what;
  }

  // An unknown section fails the whole plan rather than giving an empty one, and the message lists
  // the sections there are, each by code and name, because either can be used.
  base::Result<importPlan> plan = planImport(check::Ini::parse(games + op), {}, {"arcade"});
  ASSERT_FALSE(plan.ok());
  EXPECT_EQ(plan.error().message(),
            "xtrn.ini has no section \"arcade\"; its sections: GAMES (Classic Games), OPERATOR (Operator)");
}

// The command on a hub folder whose sbbs_ctrl holds a small xtrn.ini.
class DoorImport : public HubFolder {
 protected:
  // The order counts: the base class prepares the folder, init makes the hub, and only then can
  // sbbs_ctrl be set in it. The xtrn.ini itself is left to each test.
  void SetUp() override {
    HubFolder::SetUp();
    init();
    // Beside the hub folder, not inside it. The path is kept with its ".." because the command
    // repeats it unchanged in its error message, which a test compares.
    ctrl = dir + "/../ctrl";
    std::filesystem::create_directories(ctrl);
    ASSERT_EQ(q({"set", "sbbs_ctrl", ctrl}).status, 0);
  }
  // Replaces the whole xtrn.ini. A failed ASSERT leaves only this helper, so the test that called
  // it goes on, already marked as failed.
  void xtrn(const std::string& text) { ASSERT_TRUE(test_support::writeFile(ctrl + "/xtrn.ini", text)); }
  // Runs a command that should succeed and hands back its output. It uses EXPECT because ASSERT
  // cannot be used in a function that returns a value, so the caller carries on even after a
  // failure.
  Outcome ok(std::vector<std::string> words) {
    Outcome o = q(std::move(words));
    EXPECT_EQ(o.status, 0) << o.err;
    return o;
  }
  std::string ctrl;
};

TEST_F(DoorImport, AddsOnceReportsTheRestAndADryRunWritesNothing) {
  xtrn(sec("GAMES", "Classic Games") + sec("OPERATOR", "Operator", "SYSOP") + prog("GAMES", "LORD", "Lord", "1") +
       prog("GAMES", "SOLO", "Solo Quest", "0") + prog("OPERATOR", "SCFG", "Config", "1") +
       prog("GAMES", "BRE", "Barren Realms Elite", "1"));
  // A door that no program of the xtrn.ini stands for. It shows that import appends to what is
  // there, and it must not be counted among the programs already offered.
  ok({"door", "add", "tw", "TW", "Trade Wars", "--section", "Strategy"});
  // Taken after the door was added by hand, so it is the exact state that the dry run has to leave
  // behind.
  const std::string before = hubJSON();

  // Shared by the dry run and the real one: apart from the first line and the closing remark, both
  // must print the same text. Added doors and left-out programs each follow the file's order,
  // hence lord before bre.
  const std::string table =
      "CODE  XTRN  SECTION        NAME\n"
      "lord  LORD  Classic Games  Lord\n"
      "bre   BRE   Classic Games  Barren Realms Elite\n"
      "\n"
      "Left out 2 programs:\n"
      "XTRN  SECTION        NAME        WHY\n"
      "SOLO  Classic Games  Solo Quest  not multi-user (settings=0)\n"
      "SCFG  Operator       Config      asks for section OPERATOR ars=SYSOP\n"
      "\n"
      "A program that asks for access comes in when its section is named (quorvel door import\n"
      "<section>); the hub's accounts on the door BBS must then meet what it asks for.\n";
  Outcome dry = ok({"door", "import", "--dry-run"});
  EXPECT_EQ(dry.out, "Would add 2 doors:\n" + table + "\nDry run: hub.json is unchanged.\n");
  EXPECT_EQ(hubJSON(), before);

  Outcome first = ok({"door", "import"});
  EXPECT_EQ(first.out, "Added 2 doors:\n" + table);
  const std::string after = hubJSON();
  // The searched text fixes the order of the keys too. It ends in a newline with no comma after
  // the section, so section has to be the last key of the door.
  EXPECT_NE(after.find("\"code\": \"lord\",\n      \"name\": \"Lord\",\n      \"xtrn\": \"LORD\",\n      \"enabled\": "
                       "true,\n      \"section\": \"Classic Games\"\n"),
            std::string::npos)
      << after;
  // The imported doors come after the one added by hand, open and with no plays yet.
  EXPECT_EQ(ok({"door", "list"}).out,
            "CODE  XTRN  SECTION        NAME                 STATUS  PLAYS\n"
            "tw    TW    Strategy       Trade Wars           open    0\n"
            "lord  LORD  Classic Games  Lord                 open    0\n"
            "bre   BRE   Classic Games  Barren Realms Elite  open    0\n");

  // Again: nothing added, hub.json not even written.
  const auto written = std::filesystem::last_write_time(dir + "/hub.json");
  Outcome second = ok({"door", "import"});
  // The 17 characters are the sentence and two newlines. The empty line shows that more follows,
  // as the programs left out are reported again.
  EXPECT_EQ(second.out.substr(0, 17), "Nothing to add.\n\n") << second.out;
  // Two, for LORD and BRE. The door tw is not counted because its program is not in the file.
  EXPECT_NE(second.out.find("Already offered as doors, left as they are: 2 programs.\n"), std::string::npos);
  EXPECT_EQ(hubJSON(), after);
  // Equal content would not reveal a file rewritten with the same bytes, but its modification time
  // does.
  EXPECT_EQ(std::filesystem::last_write_time(dir + "/hub.json"), written);

  // The operator names the sysop-only section: its multi-user program comes, with a note.
  Outcome named = ok({"door", "import", "Operator"});
  // The whole output is compared, which shows that naming one section keeps the programs of GAMES
  // out of the report. The NOTE column tells the operator which access the hub's accounts now
  // need.
  EXPECT_EQ(named.out,
            "Added 1 door:\nCODE  XTRN  SECTION   NAME    NOTE\n"
            "scfg  SCFG  Operator  Config  asks for section OPERATOR ars=SYSOP\n");
}

TEST_F(DoorImport, KestrineAndErrorsLeaveHubJsonAlone) {
  xtrn(sec("GAMES", "Games") + prog("GAMES", "LORD", "Lord", "1"));
  const std::string before = hubJSON();
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  // Both cases need the valid xtrn.ini written above: the first message lists its sections, and
  // the second must come from the misspelt option, not from a missing file.
  const Case cases[] = {
      {{"door", "import", "ARCADE"}, "quorvel: xtrn.ini has no section \"ARCADE\"; its sections: GAMES (Games)\n"},
      {{"door", "import", "--dry"}, "quorvel: unknown option --dry\n"},
  };
  for (const Case& c : cases) {
    Outcome o = q(c.words);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.err);
  }
  // Done while sbbs_ctrl is still set, so that the error is about opening the file. Clearing the
  // setting a few lines further down gives a different error.
  std::filesystem::remove(ctrl + "/xtrn.ini");
  Outcome missing = q({"door", "import"});
  EXPECT_EQ(missing.status, 1);
  // Only the beginning is compared, because the reason that follows comes from the system.
  EXPECT_EQ(missing.err.rfind("quorvel: the door BBS's programs: open " + ctrl + "/xtrn.ini: ", 0), 0u) << missing.err;
  ok({"set", "sbbs_ctrl", ""});
  EXPECT_EQ(q({"door", "import"}).err, "quorvel: sbbs_ctrl is not set (quorvel set sbbs_ctrl <Synchronet's ctrl folder>)\n");
  // With sbbs_ctrl still cleared, the command now succeeds with a message. The kind of door BBS is
  // therefore looked at before the ctrl folder, and a kestrine hub needs no such folder.
  ok({"set", "door_bbs", "kestrine"});
  const std::string kestrine = hubJSON();
  // The empty entry stands for the run without a flag. It is turned into a shorter command below,
  // as passing it on would add an empty argument, which could be taken for a section.
  for (const char* flag : {"", "--dry-run"}) {
    Outcome o = q(*flag ? std::vector<std::string>{"door", "import", flag} : std::vector<std::string>{"door", "import"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out,
              "Nothing to import: the door BBS is kestrine, which keeps no list of programs to take doors from.\n");
  }
  EXPECT_EQ(hubJSON(), kestrine);
}

TEST_F(DoorImport, SectionsOfDoorsAddedByHand) {
  ok({"door", "add", "lord", "LORD", "Lord"});
  // Without sections, door list stays as it was; hub.json has no "section" key.
  EXPECT_EQ(ok({"door", "list"}).out, "CODE  XTRN  NAME  STATUS  PLAYS\nlord  LORD  Lord  open    0\n");
  EXPECT_EQ(hubJSON().find("section"), std::string::npos);
  // Extra words after the name are accepted and dropped, and the section is trimmed before it is
  // stored.
  ok({"door", "add", "tetris", "TETRIS", "Tetris", "ignored", "--section", "  Arcade "});
  // The door code is found whatever its case: LORD changes the door lord.
  ok({"door", "section", "LORD", "Classic Doors"});
  EXPECT_EQ(ok({"door", "list"}).out,
            "CODE    XTRN    SECTION        NAME    STATUS  PLAYS\n"
            "lord    LORD    Classic Doors  Lord    open    0\n"
            "tetris  TETRIS  Arcade         Tetris  open    0\n");
  // An empty name and one of blanks only both remove the section. Its key then disappears from
  // hub.json instead of staying with an empty value.
  ok({"door", "section", "lord", ""});
  ok({"door", "section", "tetris", "  "});
  EXPECT_EQ(hubJSON().find("section"), std::string::npos);

  const std::string before = hubJSON();
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  const std::string rule = "quorvel: a section name is at most 40 printable characters (no control characters)\n";
  // Leaving the section out gives the usage text and does not clear it, so clearing takes an
  // explicit empty argument. The last cases fail while adding a door, and the comparison after the
  // loop shows that no half-made bre stays behind.
  const Case cases[] = {
      {{"door", "section", "lord"}, "quorvel: usage: quorvel door section <code>\n"},
      {{"door", "section", "nope", "Arcade"}, "quorvel: no door nope\n"},
      {{"door", "section", "lord", std::string(41, 'x')}, rule},
      {{"door", "section", "lord", "Bad\x1b[2J"}, rule},
      {{"door", "add", "bre", "BRE", "Bre", "--section", "Tab\there"}, rule},
      {{"door", "add", "bre", "BRE", "Bre", "--section"}, "quorvel: --section needs a value\n"},
      {{"door", "add", "bre", "BRE", "Bre", "--sector", "x"}, "quorvel: unknown option --sector\n"},
  };
  for (const Case& c : cases) {
    Outcome o = q(c.words);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, c.err);
  }
  EXPECT_EQ(hubJSON(), before);
}

// The real Synchronet's xtrn.ini (SCFG's own file of the bundle) with 120 multi-user programs in 8
// sections, a few single-user ones, and sysop-only ones; Synchronet itself (jsexec) reads the same
// file, and the import takes exactly the programs it calls multi-user outside the sysop's sections.
TEST(DoorImportRealSynchronet, HundredTwentyProgramsInEightSections) {
  // The test needs the real program, so it is skipped, not failed, on a machine without the
  // bundle.
  std::optional<std::string> bundle = test_support::RealSynchronet::bundle();
  if (!bundle) GTEST_SKIP() << test_support::RealSynchronet::kSkipped;
  test_support::TempDir root;
  const std::string sbbs = root.file("sbbs");
  std::filesystem::create_directories(sbbs);
  // Dropping the archive's top folder puts ctrl and exec directly under sbbs, where the paths
  // below expect them.
  test_support::RunResult unpacked =
      test_support::run({"tar", "-xJf", *bundle + "/synchronet-3.22a-linux-x86_64.tar.xz", "-C", sbbs,
                         "--strip-components=1", "--no-same-owner"},
                        {.timeout = std::chrono::seconds(60)});
  ASSERT_TRUE(!unpacked.error && unpacked.status.code == 0) << unpacked.err;
  const std::string ctrl = sbbs + "/ctrl";
  std::string ini = test_support::readFile(ctrl + "/xtrn.ini");
  // The later checks on sysop-only programs rest on this section of the bundle's own file, so its
  // absence should show here and not as a puzzling mismatch.
  ASSERT_NE(ini.find("[sec:OPERATOR]"), std::string::npos);
  const char* sections[] = {"Classic RPGs", "Space", "Strategy", "Arcade", "Cards and Dice", "Puzzles", "Trivia", "Sports"};
  // The new entries are added to the end of the bundle's file. Section 3 and program 5 give code
  // G305, "Arcade game 5", in section CAT3. Odd programs get 0x4001 and even ones 1; both have the
  // multi-user bit, so all 8 times 15 are wanted.
  for (int s = 0; s < 8; ++s) {
    ini += sec(fmt::format("CAT{}", s), sections[s]);
    for (int p = 0; p < 15; ++p) {
      ini += prog(fmt::format("CAT{}", s), fmt::format("G{}{:02}", s, p), fmt::format("{} game {}", sections[s], p),
                  p % 2 ? "0x4001" : "1");
    }
    // 0x4000 lacks the multi-user bit, so each section has one program that import must leave out.
    ini += prog(fmt::format("CAT{}", s), fmt::format("SOLO{}", s), "Single Player", "0x4000");
    // These two are multi-user and fail only by their access requirement, which tests that rule
    // apart from the settings.
    if (s < 2) ini += prog(fmt::format("CAT{}", s), fmt::format("ADMIN{}", s), "Admin Tool", "1", "0", "SYSOP");
  }
  ASSERT_TRUE(test_support::writeFile(ctrl + "/xtrn.ini", ini));

  // What Synchronet reads from the file: every program, with its section and multi-user flag.
  ASSERT_TRUE(test_support::writeFile(sbbs + "/list.js",
                          "for (var i = 0; i < xtrn_area.sec_list.length; ++i) {\n"
                          "  var s = xtrn_area.sec_list[i];\n"
                          "  for (var j = 0; j < s.prog_list.length; ++j) {\n"
                          "    var p = s.prog_list[j];\n"
                          "    var access = s.ars || p.ars || p.execution_ars ? 1 : 0;\n"
                          "    writeln(p.code + ' ' + (p.settings & 1) + ' ' + p.event + ' ' + access);\n"
                          "  }\n"
                          "}\n"));
  test_support::RunResult listed = test_support::run({sbbs + "/exec/jsexec", "-c", ctrl, "-n", sbbs + "/list.js"},
                                                     {.env = {{"SBBSCTRL", ctrl}}});
  ASSERT_FALSE(listed.error) << listed.error.message();
  // The lower-cased codes of the programs that Synchronet runs for many at once, not as events,
  // asking for no access.
  std::vector<std::string> synchronet;
  // Counts every program listed, not just the wanted ones, to check below that the listing is
  // complete.
  size_t programs = 0;
  std::istringstream lines(listed.out);
  // Reads four words at a time, one program per line of the script's output, and ends when no full
  // set is left.
  for (std::string code, multi, event, access; lines >> code >> multi >> event >> access;) {
    ++programs;
    if (multi == "1" && event == "0" && access == "0") {
      // Lower-cased because import makes door codes that way, so the two lists can be compared
      // directly.
      synchronet.push_back(base::ascii::toLower(code));
    }
  }
  // The 120 games, 8 SOLO and 2 ADMIN programs; the bundle's own come on top. Without this check a
  // script that printed nothing would give an empty list to compare with.
  ASSERT_GE(programs, 120u + 8u + 2u) << listed.out << listed.err;

  test_support::TempDir hubRoot;
  const std::string dir = hubRoot.file("hub");
  // Calls run in this process and collects both streams. Every command in this test has to
  // succeed, so the status is checked here and only the output is returned.
  auto q = [&](std::vector<std::string> words) {
    words.insert(words.begin(), {"-d", dir});
    std::ostringstream out, err;
    int status = run(words, Env{}, out, err);
    EXPECT_EQ(status, 0) << err.str();
    return out.str();
  };
  q({"init"});
  q({"set", "sbbs_ctrl", ctrl});
  const std::string fresh = test_support::readFile(dir + "/hub.json");
  std::string dry = q({"door", "import", "--dry-run"});
  EXPECT_EQ(test_support::readFile(dir + "/hub.json"), fresh);
  std::string out = q({"door", "import"});
  // The expected number comes from Synchronet's own reading, not from a constant.
  const std::string added = fmt::format("{} doors:\nCODE ", synchronet.size());
  EXPECT_EQ(dry.rfind("Would add " + added, 0), 0u) << dry;
  EXPECT_EQ(out.rfind("Added " + added, 0), 0u) << out;

  // Reads the saved hub back from disk, so what follows checks what was stored and not just what
  // was printed.
  base::Result<store::Hub> hub = store::Store(dir).LoadHub();
  ASSERT_TRUE(hub.ok());
  std::vector<std::string> imported;
  std::map<std::string, int> perSection;
  for (const store::Door& d : hub->Doors) {
    imported.push_back(d.Code);
    // A section seen for the first time starts at 0. The same holds when reading the map below: a
    // missing section gives 0 and fails the comparison with 15.
    ++perSection[d.Section];
    EXPECT_TRUE(d.Enabled);
  }
  // The 120, and the bundle's own multi-user programs (the BBS list, Minesweeper).
  EXPECT_EQ(imported, synchronet);
  EXPECT_EQ(imported.size(), 122u);
  for (const char* s : sections) EXPECT_EQ(perSection[s], 15) << s;
  // One door traced through in full, with the code in lower case and the XTRN as the file has it.
  const store::Door* g = hub->FindDoor("g305");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Xtrn, "G305");
  EXPECT_EQ(g->Name, "Arcade game 5");
  EXPECT_EQ(g->Section, "Arcade");
  for (int s = 0; s < 8; ++s) {
    EXPECT_NE(out.find(fmt::format("SOLO{}", s)), std::string::npos);
  }
  // Covers each kind of reason in the printed table: settings, event, and access asked by a
  // section or by a program. SCFGANSI and BULLSEYE come from the bundle's own entries.
  for (const char* line : {"not multi-user (settings=0x4000)", "SCFGANSI", "asks for section OPERATOR ars=SYSOP",
                           "BULLSEYE", "runs as an event (event=1)", "ADMIN1", "asks for ars=SYSOP"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }

  // A second run changes nothing.
  const std::string after = test_support::readFile(dir + "/hub.json");
  std::string again = q({"door", "import"});
  EXPECT_EQ(again.substr(0, 16), "Nothing to add.\n") << again;
  // All 122 are recognised by their XTRN, so the second run neither adds a door twice nor reports
  // a clash of codes.
  EXPECT_NE(again.find("Already offered as doors, left as they are: 122 programs."), std::string::npos) << again;
  EXPECT_EQ(test_support::readFile(dir + "/hub.json"), after);
}

}  // namespace
}  // namespace hub::cli
