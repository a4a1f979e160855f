// The command line driven in-process: exact standard output, standard error and exit status for
// the options, every command and their errors; then what the changes leave in the files.
#include "src/hub/cli/cli.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include "src/base/bcrypt.h"
#include "src/hub/front/host_key.h"
#include "tests/hub/cli/cli_fixture.h"

namespace hub::cli {
namespace {

using clitest::HubFolder;
using clitest::Outcome;
using clitest::readFile;

// How far PrintsExactly builds the hub before the command runs. With none the test itself puts
// nothing on disk, so bbs_add_without_folder expects the lock file to fail to open. With folder
// the directory exists but hub.json does not, which leads to the "run init first" errors. fresh
// calls init(), and sample calls sample(), whose two BBSes, two doors and three players are
// spelled out in the constants below.
enum class Prep { none, folder, fresh, sample };  // folder: an empty hub folder

// One row of the table. The rows are filled by position, so moving a field, or adding one anywhere
// but at the end, shifts the meaning of every row. Rows that do not care about the environment
// simply stop after status.
struct Case {
  const char* name;
  Prep prep;
  // Nothing is put in front of these words: a row that needs the temporary folder must name it
  // with -d, or through env, or the command falls back to the default folder.
  std::vector<std::string> args;  // "{dir}" stands for the hub folder
  std::string out;                // "{help}" stands for the help text, "{dir}" for the folder
  std::string err;
  // The rows expect three values: 0 for success, 1 for a command that fails with a "quorvel: "
  // message, and 2 for no command or an option that cannot be read, where the help text goes to
  // standard error. -help and -h=1 are the odd pair, with help on standard error but status 0.
  int status;
  // Unset and empty are different rows: nullopt leaves Env as it was constructed, while an empty
  // string is assigned and is expected to lead to /opt/quorvel.
  std::optional<std::string> env = std::nullopt;  // QUORVEL_DIR
};

// Values start at column 22, two spaces past the longest key, the 20 letters of
// max_sessions_per_bbs. A key with no value still gets its padding, hence the trailing spaces
// after kestrine and status_page. The status page test cuts this text at its first "status_page"
// and rebuilds the rest, so the order of the last three lines matters there too.
const std::string kFreshSettings =
    "hub_name              Wendlow Quorvel\nlisten                :2022\npublic_host           hub.example.com\n"
    "public_port           2022\nbackend_rlogin        127.0.0.1:513\njsexec                "
    "/sbbs/exec/jsexec\nsbbs_ctrl             /sbbs/ctrl\ndoor_bbs              synchronet\n"
    "kestrine              \nkestrine_dir          \nmax_sessions_per_bbs  10\nnew_user_comment      Quorvel player\n"
    "status_page           \nstatus_page_players   count\npenalty_ipv6_prefix   128\n";

// Each column is as wide as its widest cell plus two spaces, and the last one is not padded.
// "Alpha Beta BBS" has 14 letters, so SSH USER starts 16 columns after NAME. Changing a name in
// the sample therefore moves the headings as well.
const std::string kBBSList =
    "TAG  NAME            SSH USER   STATUS    LAST SEEN\n"
    "ABC  Alpha Beta BBS  abc_bbs    enabled   never\n"
    "XYZ  Xylophone       xyz.board  DISABLED  2024-03-06 10:20\n";

// PLAYS adds up the players' own counts: lord is Bob's 3 plus Carol's 1, and bre is Bob's 10.
// Carol's plays under a-b and a belong to no door of the sample and appear nowhere here.
const std::string kDoorList =
    "CODE  XTRN  NAME                      STATUS  PLAYS\n"
    "lord  LORD  Legend of the Red Dragon  open    4\n"
    "bre   BRE   Barren Realms Elite       closed  10\n";

// This heading fits both the full list and the one for ABC, because [ABC]Carol is the widest
// player in both. With no rows the columns shrink to the headings themselves, so the cases for
// empty lists spell out a narrower line.
const std::string kPlayerHeading = "PLAYER      DOOR-BBS USER  FIRST SEEN        LAST SEEN         PLAYS\n";
// Ann has no plays, so her row ends in the padding of the column before. She comes first in the
// full list although her tag is XYZ: the rows are not in order of tag.
const std::string kAnn = "[XYZ]Ann    Ann_X          2024-03-08 00:00  2024-03-08 00:00  \n";
// Plays run from the highest count down, compared as numbers, so bre:10 stands before lord:3.
// Equal counts go by code, as with Carol's a:1 and lord:1.
const std::string kBobCarol =
    "[ABC]Bob    Bob            2024-03-01 08:00  2024-03-07 09:30  bre:10 lord:3\n"
    "[ABC]Carol  Carol          2024-03-02 08:00  2024-03-03 12:00  a-b:2 a:1 lord:1\n";

// Empty fields keep their label and padding, and a BBS that has not connected shows "never".
// Players counts the entries under the tag: Bob and Carol make 2 here, and Ann makes 1 for XYZ.
const std::string kShowABC =
    "Tag:       ABC\nName:      Alpha Beta BBS\nSSH user:  abc_bbs\nEnabled:   true\nContact:   sysop@alpha\n"
    "Notes:     \nAdded:     2024-03-05 16:04\nLast seen: never\nPlayers:   2\n";
const std::string kShowXYZ =
    "Tag:       XYZ\nName:      Xylophone\nSSH user:  xyz.board\nEnabled:   false\nContact:   \n"
    "Notes:     late payer\nAdded:     2024-01-02 03:04\nLast seen: 2024-03-06 10:20\nPlayers:   1\n";

// Holds no placeholder, so the tests below compare it directly, without going through fill.
const std::string kPlaceholderWarning =
    "quorvel: warning: public_host is still the placeholder hub.example.com; set the name that member BBSes "
    "reach this hub by: quorvel set public_host <name>\n";

// Holds "{dir}", so it only matches after fill has put the real folder in.
const std::string kNotFound = "quorvel: {dir}/hub.json not found - run 'quorvel init' first\n";
// Starts with a full stop because it is joined straight onto "ABC disabled" or "XYZ enabled".
const std::string kApplies = ". (Applies to new sessions; games already running carry on.)\n";

// Turns a row's text into what the run should really see. It is applied to arguments, environment
// and expected output alike, so that a temporary folder unknown when the table is built can appear
// in all of them.
std::string fill(std::string text, const std::string& dir) {
  auto replaceAll = [&](const std::string& from, const std::string& to) {
    // The search goes on behind the text just inserted, so a replacement that contained its own
    // placeholder could not loop for ever. With dir "/tmp/a", "{dir}/x" becomes "/tmp/a/x" and the
    // next search starts at 6.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
  };
  // Help goes in first, so a "{dir}" inside the help text would be replaced by the next line as
  // well.
  replaceAll("{help}", helpText());
  replaceAll("{dir}", dir);
  return text;
}

// The table copies the string constants above while the program starts up, and constants in one
// source file are built from top to bottom, so they must stay above it. The help text is only
// marked by a placeholder and fetched when a test runs. Each name becomes part of a test name:
// keep it unique and made of letters, digits and underscores.
const Case kCases[] = {
    // No command, help and version.
    {"no_command", Prep::none, {}, "", "{help}", 2},
    {"no_command_after_folder", Prep::none, {"-d", "{dir}"}, "", "{help}", 2},
    {"help", Prep::none, {"help"}, "{help}", "", 0},
    {"dash_h", Prep::none, {"-h"}, "{help}", "", 0},
    {"dashdash_help", Prep::none, {"--help"}, "{help}", "", 0},
    {"help_after_folder", Prep::none, {"-d", "{dir}", "-h"}, "{help}", "", 0},
    {"help_after_double_dash", Prep::none, {"--", "--help"}, "{help}", "", 0},
    {"version", Prep::none, {"version"}, "quorvel 0.2.0\n", "", 0},
    {"dash_v", Prep::none, {"-v"}, "quorvel 0.2.0\n", "", 0},
    {"dashdash_version", Prep::none, {"--d={dir}", "--version"}, "quorvel 0.2.0\n", "", 0},
    {"words_after_command_ignored", Prep::none, {"version", "-x", "more"}, "quorvel 0.2.0\n", "", 0},
    // The option reader's own errors.
    {"unknown_option", Prep::none, {"-x"}, "", "flag provided but not defined: -x\n{help}", 2},
    {"unknown_long_option_with_value", Prep::none, {"--x=1", "init"}, "", "flag provided but not defined: -x\n{help}", 2},
    {"dashdash_v_is_an_option", Prep::none, {"--v"}, "", "flag provided but not defined: -v\n{help}", 2},
    {"folder_without_value", Prep::none, {"-d"}, "", "flag needs an argument: -d\n{help}", 2},
    {"single_dash_help", Prep::none, {"-help"}, "", "{help}", 0},
    {"dash_h_with_value", Prep::none, {"-h=1"}, "", "{help}", 0},
    {"three_dashes", Prep::none, {"---x"}, "", "bad flag syntax: ---x\n{help}", 2},
    {"no_name", Prep::none, {"-=d"}, "", "bad flag syntax: -=d\n{help}", 2},
    // Command words.
    {"unknown_command", Prep::none, {"frob"}, "", "quorvel: unknown command \"frob\" (try quorvel help)\n", 1},
    {"unknown_command_quoted", Prep::none, {"a\"b\n"}, "", "quorvel: unknown command \"a\\\"b\\n\" (try quorvel help)\n", 1},
    {"commands_are_case_sensitive", Prep::none, {"Help"}, "", "quorvel: unknown command \"Help\" (try quorvel help)\n", 1},
    {"lone_dash_is_a_word", Prep::none, {"-"}, "", "quorvel: unknown command \"-\" (try quorvel help)\n", 1},
    {"empty_word", Prep::none, {""}, "", "quorvel: unknown command \"\" (try quorvel help)\n", 1},
    {"double_dash_dropped", Prep::none, {"--", "-x"}, "", "quorvel: unknown command \"-x\" (try quorvel help)\n", 1},
    // The folder: every spelling of -d, the environment, the default.
    {"folder_space", Prep::fresh, {"-d", "{dir}", "settings"}, kFreshSettings, "", 0},
    {"folder_equals", Prep::fresh, {"-d={dir}", "settings"}, kFreshSettings, "", 0},
    {"folder_two_dashes", Prep::fresh, {"--d", "{dir}", "settings"}, kFreshSettings, "", 0},
    {"folder_two_dashes_equals", Prep::fresh, {"--d={dir}", "settings"}, kFreshSettings, "", 0},
    {"folder_given_twice", Prep::fresh, {"-d", "/nonexistent", "-d", "{dir}", "settings"}, kFreshSettings, "", 0},
    {"folder_from_environment", Prep::fresh, {"settings"}, kFreshSettings, "", 0, "{dir}"},
    {"option_beats_environment", Prep::fresh, {"-d", "{dir}", "settings"}, kFreshSettings, "", 0, "/nonexistent"},
    {"empty_environment_default", Prep::none, {"settings"}, "",
     "quorvel: /opt/quorvel/hub.json not found - run 'quorvel init' first\n", 1, ""},
    {"folder_value_looks_like_option", Prep::none, {"-d", "-v", "settings"}, "",
     "quorvel: -v/hub.json not found - run 'quorvel init' first\n", 1},
    // init, settings, set, service.
    {"init_twice", Prep::fresh, {"-d", "{dir}", "init"}, "", "quorvel: {dir}/hub.json already exists\n", 1},
    {"settings_without_hub", Prep::folder, {"-d", "{dir}", "settings"}, "", kNotFound, 1},
    {"set_without_hub", Prep::folder, {"-d", "{dir}", "set", "listen", ":1"}, "", kNotFound, 1},
    {"set", Prep::fresh, {"-d", "{dir}", "set", "listen", ":2323"},
     "Saved. (listen needs a restart of the hub; the rest apply straight away.)\n", "", 0},
    {"set_key_only", Prep::fresh, {"-d", "{dir}", "set", "hub_name"}, "", "quorvel: usage: quorvel set <key> <value>\n", 1},
    {"set_unknown_key", Prep::fresh, {"-d", "{dir}", "set", "Listen", "x"}, "", "quorvel: unknown setting \"Listen\"\n", 1},
    {"set_door_bbs_case", Prep::fresh, {"-d", "{dir}", "set", "door_bbs", "Kestrine"}, "",
     "quorvel: door_bbs is synchronet or kestrine\n", 1},
    {"set_max_not_a_number", Prep::fresh, {"-d", "{dir}", "set", "max_sessions_per_bbs", "abc"}, "",
     "quorvel: expected integer\n", 1},
    {"set_max_empty", Prep::fresh, {"-d", "{dir}", "set", "max_sessions_per_bbs", ""}, "", "quorvel: EOF\n", 1},
    {"service_alone", Prep::fresh, {"-d", "{dir}", "service"}, "",
     "quorvel: usage: quorvel service install|remove|start|stop\n", 1},
    {"service_restart", Prep::fresh, {"-d", "{dir}", "service", "restart"}, "",
     "quorvel: unknown service command \"restart\"\n", 1},
    {"service_install_without_hub", Prep::folder, {"-d", "{dir}", "service", "install"}, "", kNotFound, 1},
    // bbs.
    {"bbs_add_without_folder", Prep::none, {"-d", "{dir}", "bbs", "add", "ABC", "x"}, "",
     "quorvel: open {dir}/.lock: no such file or directory\n", 1},
    {"bbs_without_hub", Prep::folder, {"-d", "{dir}", "bbs"}, "", kNotFound, 1},
    {"bbs_add_without_hub", Prep::folder, {"-d", "{dir}", "bbs", "add", "ABC", "x"}, "", kNotFound, 1},
    {"bbs_lists", Prep::sample, {"-d", "{dir}", "bbs"}, kBBSList, "", 0},
    {"bbs_list", Prep::sample, {"-d", "{dir}", "bbs", "list", "extra"}, kBBSList, "", 0},
    {"bbs_list_capitals", Prep::sample, {"-d", "{dir}", "bbs", "LIST"}, "", "quorvel: unknown bbs command \"LIST\"\n", 1},
    {"bbs_show", Prep::sample, {"-d", "{dir}", "bbs", "show", "abc"}, kShowABC, "", 0},
    {"bbs_show_disabled", Prep::sample, {"-d", "{dir}", "bbs", "show", "XYZ"}, kShowXYZ, "", 0},
    {"bbs_show_unknown", Prep::sample, {"-d", "{dir}", "bbs", "show", "nope"}, "", "quorvel: no BBS with tag nope\n", 1},
    {"bbs_show_usage", Prep::sample, {"-d", "{dir}", "bbs", "show"}, "", "quorvel: usage: quorvel bbs show <TAG>\n", 1},
    {"bbs_add_usage", Prep::sample, {"-d", "{dir}", "bbs", "add", "NEW"}, "",
     "quorvel: usage: quorvel bbs add <TAG> \"<BBS name>\" [--user <ssh user>] [--contact <text>]\n", 1},
    {"bbs_add_tag_in_use", Prep::sample, {"-d", "{dir}", "bbs", "add", "Abc", "x"}, "", "quorvel: tag ABC is already in use\n", 1},
    {"bbs_add_tag_short", Prep::sample, {"-d", "{dir}", "bbs", "add", "A", "x"}, "",
     "quorvel: the tag must be 2-8 letters or digits\n", 1},
    {"bbs_add_tag_long", Prep::sample, {"-d", "{dir}", "bbs", "add", "ABCDEFGHI", "x"}, "",
     "quorvel: the tag must be 2-8 letters or digits\n", 1},
    {"bbs_add_tag_hyphen", Prep::sample, {"-d", "{dir}", "bbs", "add", "AB-C", "x"}, "",
     "quorvel: the tag must be 2-8 letters or digits\n", 1},
    {"bbs_add_user_short", Prep::sample, {"-d", "{dir}", "bbs", "add", "NEW", "x", "--user", "ab"}, "",
     "quorvel: the ssh user must be 3-40 of a-z 0-9 _ . -\n", 1},
    {"bbs_add_user_in_use", Prep::sample, {"-d", "{dir}", "bbs", "add", "NEW", "x", "--user", "XYZ.Board"}, "",
     "quorvel: ssh user xyz.board is already in use\n", 1},
    {"bbs_add_lone_option", Prep::sample, {"-d", "{dir}", "bbs", "add", "NEW", "x", "--user"}, "",
     "quorvel: --user needs a value\n", 1},
    {"bbs_add_option_then_lone", Prep::sample, {"-d", "{dir}", "bbs", "add", "NEW", "x", "--contact", "c", "--user"}, "",
     "quorvel: --user needs a value\n", 1},
    {"bbs_add_lone_unknown_word", Prep::sample, {"-d", "{dir}", "bbs", "add", "NEW", "x", "foo"}, "",
     "quorvel: foo needs a value\n", 1},
    {"bbs_add_unknown_option", Prep::sample, {"-d", "{dir}", "bbs", "add", "NEW", "x", "foo", "bar"}, "",
     "quorvel: unknown option foo\n", 1},
    {"bbs_disable", Prep::sample, {"-d", "{dir}", "bbs", "disable", "abc"}, std::string("ABC disabled") + kApplies, "", 0},
    {"bbs_enable", Prep::sample, {"-d", "{dir}", "bbs", "enable", "xyz"}, std::string("XYZ enabled") + kApplies, "", 0},
    {"bbs_enable_usage", Prep::sample, {"-d", "{dir}", "bbs", "enable"}, "", "quorvel: usage: quorvel bbs enable <TAG>\n", 1},
    {"bbs_disable_unknown", Prep::sample, {"-d", "{dir}", "bbs", "disable", "Nope"}, "", "quorvel: no BBS with tag Nope\n", 1},
    {"bbs_note", Prep::sample, {"-d", "{dir}", "bbs", "note", "abc", "pays on time"}, "", "", 0},
    {"bbs_note_usage", Prep::sample, {"-d", "{dir}", "bbs", "note", "abc"}, "",
     "quorvel: usage: quorvel bbs note <TAG> \"<text>\"\n", 1},
    {"bbs_note_unknown", Prep::sample, {"-d", "{dir}", "bbs", "note", "nope", "x"}, "", "quorvel: no BBS with tag nope\n", 1},
    {"bbs_remove", Prep::sample, {"-d", "{dir}", "bbs", "remove", "abc"}, "Removed ABC.\n", "", 0},
    {"bbs_remove_usage", Prep::sample, {"-d", "{dir}", "bbs", "remove"}, "", "quorvel: usage: quorvel bbs remove <TAG>\n", 1},
    {"bbs_passwd_usage", Prep::sample, {"-d", "{dir}", "bbs", "passwd"}, "", "quorvel: usage: quorvel bbs passwd <TAG>\n", 1},
    {"bbs_passwd_unknown", Prep::sample, {"-d", "{dir}", "bbs", "passwd", "nope"}, "", "quorvel: no BBS with tag nope\n", 1},
    // door.
    {"door_without_hub", Prep::folder, {"-d", "{dir}", "door", "add", "lord", "LORD", "x"}, "", kNotFound, 1},
    {"door_lists", Prep::sample, {"-d", "{dir}", "door"}, kDoorList, "", 0},
    {"door_list", Prep::sample, {"-d", "{dir}", "door", "list"}, kDoorList, "", 0},
    {"door_add_exists", Prep::sample, {"-d", "{dir}", "door", "add", "Lord", "x", "y"}, "", "quorvel: door lord already exists\n", 1},
    {"door_add_code_long", Prep::sample, {"-d", "{dir}", "door", "add", "abcdefghijklmnopqrstu", "x", "y"}, "",
     "quorvel: the code must be 1-20 of a-z 0-9 _ -\n", 1},
    {"door_add_code_dot", Prep::sample, {"-d", "{dir}", "door", "add", "lo.rd", "x", "y"}, "",
     "quorvel: the code must be 1-20 of a-z 0-9 _ -\n", 1},
    {"door_add_terminal_type", Prep::sample, {"-d", "{dir}", "door", "add", "ANSI", "X", "A door"}, "",
     "quorvel: the code ansi is a terminal type, and a member BBS that sends one gets the menu: choose another code\n",
     1},
    {"door_add_terminal_family", Prep::sample, {"-d", "{dir}", "door", "add", "xterm-256color", "X", "A door"}, "",
     "quorvel: the code xterm-256color is a terminal type, and a member BBS that sends one gets the menu: choose "
     "another code\n",
     1},
    {"door_add_no_name", Prep::sample, {"-d", "{dir}", "door", "add", "tw", "TW"}, "",
     "quorvel: usage: quorvel door add <code> <XTRN> \"<name>\"\n", 1},
    {"door_add", Prep::sample, {"-d", "{dir}", "door", "add", "tw", "tw2002", "Trade Wars"}, "", "", 0},
    {"door_rename_usage", Prep::sample, {"-d", "{dir}", "door", "rename", "lord"}, "",
     "quorvel: usage: quorvel door rename <code>\n", 1},
    {"door_enable_usage", Prep::sample, {"-d", "{dir}", "door", "enable"}, "", "quorvel: usage: quorvel door enable <code>\n", 1},
    {"door_remove_usage", Prep::sample, {"-d", "{dir}", "door", "remove"}, "", "quorvel: usage: quorvel door remove <code>\n", 1},
    {"door_disable", Prep::sample, {"-d", "{dir}", "door", "disable", "LORD"}, "", "", 0},
    {"door_disable_unknown", Prep::sample, {"-d", "{dir}", "door", "disable", "Nope"}, "", "quorvel: no door Nope\n", 1},
    {"door_unknown_subcommand", Prep::sample, {"-d", "{dir}", "door", "frob"}, "", "quorvel: unknown door command \"frob\"\n", 1},
    // player.
    {"player_lists", Prep::sample, {"-d", "{dir}", "player"}, kPlayerHeading + kAnn + kBobCarol, "", 0},
    {"player_list", Prep::sample, {"-d", "{dir}", "player", "list"}, kPlayerHeading + kAnn + kBobCarol, "", 0},
    {"player_list_tag", Prep::sample, {"-d", "{dir}", "player", "list", "abc"}, kPlayerHeading + kBobCarol, "", 0},
    {"player_list_unknown_tag", Prep::sample, {"-d", "{dir}", "player", "list", "nobody"},
     "PLAYER  DOOR-BBS USER  FIRST SEEN  LAST SEEN  PLAYS\n", "", 0},
    {"player_list_without_players", Prep::fresh, {"-d", "{dir}", "player", "list"},
     "PLAYER  DOOR-BBS USER  FIRST SEEN  LAST SEEN  PLAYS\n", "", 0},
    {"player_reset", Prep::sample, {"-d", "{dir}", "player", "reset", "[abc]BOB"},
     "[ABC]Bob will be accepted with any password once, and that one is kept.\n", "", 0},
    {"player_reset_unknown", Prep::sample, {"-d", "{dir}", "player", "reset", "[abc]Nobody"}, "",
     "quorvel: no player [abc]Nobody\n", 1},
    {"player_reset_without_players", Prep::fresh, {"-d", "{dir}", "player", "reset", "[ABC]Bob"}, "",
     "quorvel: no player [ABC]Bob\n", 1},
    {"player_reset_usage", Prep::sample, {"-d", "{dir}", "player", "reset"}, "",
     "quorvel: usage: quorvel player reset \"[TAG]Name\"\n", 1},
    {"player_remove", Prep::sample, {"-d", "{dir}", "player", "remove", "[abc]BOB"},
     "Removed [ABC]Bob; the account \"Bob\" on the door BBS is kept.\n", "", 0},
    {"player_remove_unknown", Prep::sample, {"-d", "{dir}", "player", "remove", "[abc]Nobody"}, "",
     "quorvel: no player [abc]Nobody\n", 1},
    {"player_remove_usage", Prep::sample, {"-d", "{dir}", "player", "remove"}, "",
     "quorvel: usage: quorvel player remove \"[TAG]Name\"\n", 1},
    {"player_unknown_subcommand", Prep::sample, {"-d", "{dir}", "player", "frob"}, "",
     "quorvel: unknown player command \"frob\"\n", 1},
};

// GoogleTest finds this by the namespace of its argument, so it has to stay in the same namespace
// as Case. Without it a failing row would be shown as the raw bytes of the struct instead of its
// name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The fixture brings the folder, the two preparations and runArgs; the second base only adds
// GetParam().
class CommandLine : public HubFolder, public ::testing::WithParamInterface<Case> {};

// Prepares the folder, fills in the placeholders, runs the words and compares both streams and the
// status in full. All three are EXPECT, so one run shows every difference of a row at once.
TEST_P(CommandLine, PrintsExactly) {
  const Case& c = GetParam();
  // At most one of these three applies. For none the folder is left alone, which the rows about a
  // missing folder depend on.
  if (c.prep == Prep::folder) std::filesystem::create_directories(dir);
  if (c.prep == Prep::fresh) init();
  if (c.prep == Prep::sample) sample();
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(fill(a, dir));
  Env env;
  // The value is filled too, since folder_from_environment passes "{dir}" this way and gives no -d
  // at all.
  if (c.env) env.quorvelDir = fill(*c.env, dir);
  Outcome o = runArgs(args, env);
  EXPECT_EQ(o.out, fill(c.out, dir));
  EXPECT_EQ(o.err, fill(c.err, dir));
  EXPECT_EQ(o.status, c.status);
}

// The row's name replaces GoogleTest's running number, so a single row can be picked by name, such
// as Cases/CommandLine.PrintsExactly/bbs_show, and inserting a row does not rename the others.
INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// What the commands leave in the files.
class Changes : public HubFolder {
 protected:
  // Reads hub.json through the store rather than through a command, so what was saved is checked
  // apart from what was printed. It returns a value, and ASSERT works only in functions returning
  // void; hence EXPECT, and an empty hub when loading fails. Callers that take an element from
  // that hub need it to have loaded.
  store::Hub load() {
    base::Result<store::Hub> hub = store::Store(dir).LoadHub();
    EXPECT_TRUE(hub.ok()) << hub.error().message();
    return hub.ok() ? *hub : store::Hub{};
  }
  // Works like load(). The keys of the map are the lower-case "[tag]name", such as "[abc]bob",
  // whatever capitals the name is shown with.
  store::Players players() {
    base::Result<store::Players> p = store::Store(dir).LoadPlayers();
    EXPECT_TRUE(p.ok()) << p.error().message();
    return p.ok() ? *p : store::Players{};
  }
  // For steps whose output does not matter. A failed ASSERT here leaves only this helper, not the
  // test that called it, so the lines after the call still run and may report further failures
  // from the same cause.
  void ok(std::vector<std::string> words) {
    Outcome o = q(std::move(words));
    ASSERT_EQ(o.status, 0) << o.err;
  }
};

TEST_F(Changes, InitCreatesFolderHubAndKey) {
  // Two levels that do not exist yet, so init has to create the parents too. The calls of q below
  // work on this longer path.
  dir += "/a/b";
  Outcome o = q({"init"});
  ASSERT_EQ(o.status, 0) << o.err;
  struct stat st {};
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  // Masks out everything but the rights of group and others: 0700 leaves 0, while 0755 would leave
  // 055 and fail.
  EXPECT_EQ(st.st_mode & 0777 & ~0700, 0u);
  // Asks for the host key of the same folder again. Its fingerprint must be the one init printed,
  // so the key shown to the user is the one the hub goes on to use.
  base::Result<ssh::Key> key = front::hostKey(store::Store(dir));
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(o.out, "Created " + dir + "/hub.json\nHost key: " + key->fingerprint() +
                       "\nNext: quorvel set public_host <name>, add doors and BBSes, then quorvel serve\n");
  EXPECT_EQ(o.err, kPlaceholderWarning);

  // A second init fails and leaves the key as it was; so does one after hub.json is gone.
  std::string keyText = readFile(dir + "/host_ed25519");
  EXPECT_EQ(q({"init"}).status, 1);
  // With only hub.json gone, init is accepted again and writes a new one, but takes up the key
  // file it finds. The same key gives the same fingerprint, which is why the whole output can be
  // compared with the first.
  std::filesystem::remove(dir + "/hub.json");
  Outcome again = q({"init"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(readFile(dir + "/host_ed25519"), keyText);
  EXPECT_EQ(again.out, o.out);
}

// Until public_host is set, init and bbs add (whose settings text carries it) warn on standard
// error, after their own output; no other command does, and neither does either once it is set.
TEST_F(Changes, PlaceholderPublicHostIsWarnedOf) {
  Outcome made = q({"init"});
  ASSERT_EQ(made.status, 0);
  EXPECT_EQ(made.err, kPlaceholderWarning);
  Outcome added = q({"bbs", "add", "ABC", "Alpha"});
  ASSERT_EQ(added.status, 0);
  // The newlines at both ends pin the complete line, so a longer host name or another key would
  // not match.
  EXPECT_NE(added.out.find("\nssh_host        = hub.example.com\n"), std::string::npos) << added.out;
  EXPECT_EQ(added.err, kPlaceholderWarning);
  // The last of the three fails because ABC is taken and so writes an error of its own. That is
  // why the loop looks for the word "warning" instead of expecting an empty standard error.
  for (std::vector<std::string> words : {std::vector<std::string>{"settings"}, {"bbs", "passwd", "ABC"},
                                         {"bbs", "add", "ABC", "Again"}}) {
    EXPECT_EQ(q(words).err.find("warning"), std::string::npos) << words.back();
  }
  ok({"set", "public_host", "games.example.net"});
  Outcome real = q({"bbs", "add", "XYZ", "Xylo"});
  ASSERT_EQ(real.status, 0);
  EXPECT_EQ(real.err, "");
}

// Run as root in a hub folder that belongs to another user, the commands that would leave root's
// files there refuse, naming the owner, and change nothing; those that only read, and service, run.
TEST_F(Changes, RootDoesNotWriteIntoAnotherUsersHubFolder) {
  // Only root can give the folder away with chown, and only root is meant to be refused, so other
  // users skip the test.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct passwd* daemon = getpwnam("daemon");
  if (daemon == nullptr) GTEST_SKIP() << "no user daemon";
  init();
  // The hub and its BBS have to be made before the chown below; after it the same commands would
  // be refused.
  ok({"bbs", "add", "ABC", "Alpha"});
  ASSERT_EQ(chown(dir.c_str(), daemon->pw_uid, daemon->pw_gid), 0);
  const std::string before = hubJSON();
  // Hides the outer Case inside this test; rows here carry only the words and whether they are
  // refused.
  struct Case {
    std::vector<std::string> words;
    bool refused;
  };
  // Some refused rows would fail anyway: init because hub.json exists, and player reset because
  // there is no Bob. Expecting the ownership message for them too shows that the owner is checked
  // before anything else.
  const Case cases[] = {
      {{"set", "hub_name", "X"}, true},          {{"init"}, true},
      {{"bbs", "add", "XYZ", "Xylo"}, true},     {{"bbs", "passwd", "ABC"}, true},
      {{"bbs", "remove", "ABC"}, true},          {{"door", "add", "lord", "LORD", "Lord"}, true},
      {{"player", "reset", "[ABC]Bob"}, true},   {{"settings"}, false},
      {{"bbs", "list"}, false},                  {{"bbs", "show", "ABC"}, false},
      {{"door", "list"}, false},                 {{"player", "list"}, false},
      {{"bbs"}, false},                          {{"door"}, false},
      {{"player"}, false},                       {{"version"}, false},
  };
  for (const Case& c : cases) {
    Outcome o = q(c.words);
    if (c.refused) {
      EXPECT_EQ(o.status, 1) << c.words[0];
      // The suggested command repeats only the first word, so for "bbs add XYZ Xylo" it ends in
      // "bbs".
      EXPECT_EQ(o.err, "quorvel: the hub folder " + dir + " belongs to daemon: as root this would leave files there "
                       "that the hub cannot read; run it as daemon, e.g. sudo -u daemon quorvel -d " + dir + " " +
                       c.words[0] + "\n");
    } else {
      EXPECT_EQ(o.status, 0) << c.words[0] << ": " << o.err;
    }
  }
  EXPECT_EQ(hubJSON(), before);
  // No player was ever stored here, so a players.json could only come from the refused reset or
  // from one of the listings.
  EXPECT_FALSE(std::filesystem::exists(dir + "/players.json"));
}

TEST_F(Changes, SetStoresValues) {
  init();
  // Reading stops at the first character that is not part of a number, so "12abc" is stored as 12.
  // The table above has the other side: "abc" and an empty value are refused.
  ok({"set", "max_sessions_per_bbs", "12abc"});
  EXPECT_EQ(load().Settings.MaxPerBBS, 12);
  ok({"set", "max_sessions_per_bbs", "-1"});
  EXPECT_EQ(load().Settings.MaxPerBBS, -1);
  // Only the word right after the key is the value; a name of several words has to arrive as one
  // argument.
  ok({"set", "hub_name", "My", "Hub"});
  EXPECT_EQ(load().Settings.HubName, "My");
  ok({"set", "door_bbs", "kestrine"});
  ok({"set", "public_port", ""});
  ok({"set", "new_user_comment", "a & b"});
  store::Settings s = load().Settings;
  EXPECT_EQ(s.DoorBBS, "kestrine");
  EXPECT_EQ(s.PublicPort, "");
  EXPECT_EQ(s.NewUserComment, "a & b");
  Outcome o = q({"settings"});
  EXPECT_NE(o.out.find("door_bbs              kestrine\n"), std::string::npos) << o.out;
  // An emptied public_port stays empty and does not go back to 2022, unlike the status page
  // settings in the next test, which show their defaults again.
  EXPECT_NE(o.out.find("public_port           \n"), std::string::npos) << o.out;
}

// The status page's two settings: stored as given, left out of hub.json while empty, shown after
// the other settings; a value that would leave the server nowhere to write is refused, and so is a
// word other than the two.
TEST_F(Changes, StatusPageSettingsAreCheckedStoredAndShown) {
  init();
  // The page itself is not created: only its folder has to exist for the setting to be accepted.
  const std::string page = dir + "/page.html";
  struct SetCase {
    std::vector<std::string> words;
    std::string err;  // empty: accepted
  };
  // The rows build on each other. Refused values come first for each key, and the accepted ones,
  // page, names and 64, are what the checks after the loop expect to find in hub.json. The row
  // with hub.json as the folder covers a path whose parent exists but is a file.
  const SetCase cases[] = {
      {{"set", "status_page", "page.html"}, "quorvel: status_page must be the absolute path of a file, not \"page.html\"\n"},
      {{"set", "status_page", dir + "/"}, "quorvel: status_page must be the absolute path of a file, not \"" + dir + "/\"\n"},
      {{"set", "status_page", dir + "/none/page.html"}, "quorvel: status_page: there is no folder \"" + dir + "/none\"\n"},
      {{"set", "status_page", dir + "/hub.json/page.html"}, "quorvel: status_page: there is no folder \"" + dir + "/hub.json\"\n"},
      {{"set", "status_page_players", "Names"}, "quorvel: status_page_players is names or count\n"},
      {{"set", "status_page_players", "all"}, "quorvel: status_page_players is names or count\n"},
      {{"set", "status_page", page}, ""},
      {{"set", "status_page_players", "names"}, ""},
      {{"set", "penalty_ipv6_prefix", "8"}, "quorvel: penalty_ipv6_prefix is a number of bits from 16 to 128\n"},
      {{"set", "penalty_ipv6_prefix", "/64"}, "quorvel: penalty_ipv6_prefix is a number of bits from 16 to 128\n"},
      {{"set", "penalty_ipv6_prefix", "64"}, ""},
  };
  for (const SetCase& c : cases) {
    // Taken again for each row, because the accepted rows change the file.
    const std::string before = hubJSON();
    Outcome o = q(c.words);
    EXPECT_EQ(o.err, c.err) << c.words[2];
    EXPECT_EQ(o.status, c.err.empty() ? 0 : 1) << c.words[2];
    if (!c.err.empty()) {
      EXPECT_EQ(hubJSON(), before) << c.words[2];
    }
  }
  // One piece of text checks order, indentation and position together: the "}," at its end means
  // penalty_ipv6_prefix is the last key of the settings.
  EXPECT_NE(hubJSON().find("    \"new_user_comment\": \"Quorvel player\",\n    \"status_page\": \"" + page +
                           "\",\n    \"status_page_players\": \"names\",\n    \"penalty_ipv6_prefix\": \"64\"\n  },"),
            std::string::npos)
      << hubJSON();
  // Everything before the first "status_page" must be as in a fresh hub; the three lines after it
  // carry the new values.
  EXPECT_EQ(q({"settings"}).out, kFreshSettings.substr(0, kFreshSettings.find("status_page")) +
                                     "status_page           " + page + "\nstatus_page_players   names\n"
                                     "penalty_ipv6_prefix   64\n");
  // Empty again: the page is off, and the keys leave hub.json.
  ok({"set", "status_page", ""});
  ok({"set", "status_page_players", ""});
  ok({"set", "penalty_ipv6_prefix", ""});
  // Also covers status_page_players, which begins with the same letters.
  EXPECT_EQ(hubJSON().find("status_page"), std::string::npos) << hubJSON();
  EXPECT_EQ(hubJSON().find("penalty_ipv6_prefix"), std::string::npos) << hubJSON();
  // With the keys gone from the file, settings shows count and 128 again, so these defaults come
  // from the program and not from hub.json.
  EXPECT_EQ(q({"settings"}).out, kFreshSettings);
}

// page writes the file named, or the status_page setting's; without either it says how to use it.
TEST_F(Changes, PageWritesTheFileNamedOrTheSettings) {
  init();
  Outcome o = q({"page"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "quorvel: usage: quorvel page <file> (or set status_page first)\n");
  ok({"bbs", "add", "ABC", "Alpha <i>"});
  // A file named on the command line is enough; status_page is still empty at this point.
  o = q({"page", dir + "/one.html"});
  EXPECT_EQ(o.out, "Wrote " + dir + "/one.html (no server is running: nobody is shown as on).\n");
  // The name of a BBS is free text, so it must reach the page escaped: "<i>" becomes "&lt;i&gt;"
  // and cannot act as markup.
  EXPECT_NE(readFile(dir + "/one.html").find("<bdi>Alpha &lt;i&gt;</bdi>"), std::string::npos);
  ok({"set", "status_page", dir + "/two.html"});
  ok({"page"});
  EXPECT_NE(readFile(dir + "/two.html").find("</html>\n"), std::string::npos);
}

TEST_F(Changes, FailedChangesLeaveHubUnchanged) {
  sample();
  const std::string before = hubJSON();
  const std::string playersBefore = readFile(dir + "/players.json");
  // Setting names and door_bbs values are compared with their capitals, so "Listen" and "Kestrine"
  // fail. Tags and door codes are not: "abc" collides with ABC, and "LORD" with lord. Every row
  // needs at least two words, because the messages below print words[1].
  const std::vector<std::vector<std::string>> failing = {
      {"set", "door_bbs", "Kestrine"},
      {"set", "max_sessions_per_bbs", "abc"},
      {"set", "Listen", "x"},
      {"bbs", "add", "abc", "again"},
      {"bbs", "add", "NEW", "x", "--user", "xyz.board"},
      {"bbs", "passwd", "nope"},
      {"bbs", "disable", "nope"},
      {"bbs", "note", "nope", "x"},
      {"bbs", "remove", "nope"},
      {"door", "add", "LORD", "x", "y"},
      {"door", "rename", "nope", "x"},
      {"door", "remove", "nope"},
      {"player", "reset", "[abc]nobody"},
  };
  for (const auto& words : failing) {
    Outcome o = q(words);
    EXPECT_EQ(o.status, 1) << words[0] << " " << words[1];
    // Compares the whole text, so even rewriting the same data in another layout would count as a
    // change.
    EXPECT_EQ(hubJSON(), before) << words[0] << " " << words[1];
    EXPECT_EQ(readFile(dir + "/players.json"), playersBefore) << words[0] << " " << words[1];
  }
}

TEST_F(Changes, BbsAddPrintsPasswordAndConnectorSettings) {
  sample();
  // The first half of a bracket: the stored time of the new BBS must lie between this moment and
  // the check below. It also means the time must not be rounded down when saved.
  base::Time before = base::Time::now();
  Outcome o = q({"bbs", "add", "new1", "New One", "--contact", "Ann <ann@x>"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  std::smatch m;
  // regex_match has to cover the entire output, so an extra line fails. The password is 32
  // characters from a set without l, I, O, 0 and 1, which are easily confused when copied by hand.
  // The host is the sample's own public_host, so no placeholder warning is expected either.
  const std::regex shape(
      "Added NEW1 \\(New One\\)\\. The password is shown only now\\.\n\n"
      "; quorvel-connector\\.ini for New One\n"
      "system_tag      = NEW1\n"
      "ssh_username    = new1_bbs\n"
      "ssh_password    = ([a-km-zA-HJ-NP-Z2-9]{32})\n"
      "local_interface = 127\\.0\\.0\\.1\n"
      "local_port      = 9998\n"
      "ssh_host        = hub\\.example\\.net\n"
      "ssh_port        = 2022\n"
      "rlogin_host     = 127\\.0\\.0\\.1\n"
      "rlogin_port     = 513\n");
  ASSERT_TRUE(std::regex_match(o.out, m, shape)) << o.out;
  const std::string password = m[1];

  store::Hub hub = load();
  ASSERT_EQ(hub.BBSes.size(), 3u);
  // A new BBS goes to the end of the list, behind the two of the sample.
  const store::BBS& b = hub.BBSes.back();
  EXPECT_EQ(b.Tag, "NEW1");
  EXPECT_EQ(b.Name, "New One");
  EXPECT_EQ(b.SSHUser, "new1_bbs");
  EXPECT_EQ(b.Contact, "Ann <ann@x>");
  EXPECT_TRUE(b.Enabled);
  EXPECT_TRUE(b.LastSeen.isZero());
  EXPECT_GE(b.Added, before);
  EXPECT_LE(b.Added, base::Time::now());
  // The prefix names the bcrypt variant 2b and cost 10. Only this hash is stored, so the password
  // caught from the output is the one way to check it, and the next line does so.
  EXPECT_EQ(b.PasswordHash.substr(0, 7), "$2b$10$");
  EXPECT_TRUE(base::bcryptMatches(b.PasswordHash, password));
}

TEST_F(Changes, BbsAddOptions) {
  sample();
  // The tag is stored in capitals and the ssh user in lower case, and when an option is repeated
  // the last value wins.
  ok({"bbs", "add", "bob", "Bob's", "--user", "Bob.Smith", "--contact", "first", "--contact", "last"});
  // FindBBS gives a pointer into this hub, so the hub must be kept in a variable as long as the
  // pointer is used.
  store::Hub hub = load();
  const store::BBS* b = hub.FindBBS("BOB");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->SSHUser, "bob.smith");
  EXPECT_EQ(b->Contact, "last");
  // An empty --user falls back to the tag.
  ok({"bbs", "add", "cd", "x", "--user", ""});
  EXPECT_EQ(load().FindBBS("CD")->SSHUser, "cd_bbs");
}

TEST_F(Changes, BbsPasswdReplacesHash) {
  sample();
  Outcome o = q({"bbs", "passwd", "xyz"});
  ASSERT_EQ(o.status, 0) << o.err;
  std::smatch m;
  // The pattern ends in "[^]*", which matches line breaks too, where "." would not. The remaining
  // connector lines are left open here, since the test for bbs add already pins them.
  ASSERT_TRUE(std::regex_match(
      o.out, m,
      std::regex("New password for XYZ \\(shown only now\\)\\. Its open sessions keep running until they end\\.\n\n"
                 "; quorvel-connector\\.ini for Xylophone\nsystem_tag      = XYZ\nssh_username    = xyz\\.board\n"
                 "ssh_password    = ([a-km-zA-HJ-NP-Z2-9]{32})\n[^]*")))
      << o.out;
  store::Hub hub = load();
  // The printed password must fit the hash now stored for XYZ, so what the operator passes on is
  // what the hub will accept.
  EXPECT_TRUE(base::bcryptMatches(hub.FindBBS("XYZ")->PasswordHash, m[1].str()));
  EXPECT_EQ(hub.FindBBS("ABC")->PasswordHash, hub.BBSes[0].PasswordHash);
  EXPECT_NE(hub.FindBBS("XYZ")->PasswordHash, hub.BBSes[0].PasswordHash);
}

TEST_F(Changes, BbsDisableNoteRemove) {
  sample();
  const std::string players = readFile(dir + "/players.json");
  ok({"bbs", "disable", "abc"});
  EXPECT_FALSE(load().FindBBS("ABC")->Enabled);
  EXPECT_NE(q({"bbs", "list"}).out.find("ABC  Alpha Beta BBS  abc_bbs    DISABLED"), std::string::npos);

  // An empty text is a valid note and clears the old one. XYZ had the only note in the sample, so
  // the "notes" key must vanish from hub.json altogether.
  ok({"bbs", "note", "xyz", ""});
  EXPECT_EQ(load().FindBBS("XYZ")->Notes, "");
  EXPECT_EQ(hubJSON().find("\"notes\""), std::string::npos);

  // Adding before removing leaves two entries behind the removed one, which shows that the rest
  // keep their order.
  ok({"bbs", "add", "third", "Third"});
  ok({"bbs", "remove", "abc"});
  store::Hub hub = load();
  ASSERT_EQ(hub.BBSes.size(), 2u);
  EXPECT_EQ(hub.BBSes[0].Tag, "XYZ");
  EXPECT_EQ(hub.BBSes[1].Tag, "THIRD");
  // Removing a BBS does not touch its players: Bob and Carol stay in players.json without their
  // BBS.
  EXPECT_EQ(readFile(dir + "/players.json"), players);
}

TEST_F(Changes, Doors) {
  sample();
  // The code is stored in lower case and the xtrn in capitals. The xtrn may repeat: lord already
  // uses LORD, and only codes have to differ.
  ok({"door", "add", "LORD2", "lord", "Lord Two"});
  store::Hub hub = load();
  ASSERT_EQ(hub.Doors.size(), 3u);
  EXPECT_EQ(hub.Doors[2].Code, "lord2");
  EXPECT_EQ(hub.Doors[2].Xtrn, "LORD");
  EXPECT_EQ(hub.Doors[2].Name, "Lord Two");
  EXPECT_TRUE(hub.Doors[2].Enabled);

  ok({"door", "disable", "lord"});
  ok({"door", "enable", "BRE"});
  ok({"door", "rename", "bre", "Barren Realms", "ignored"});
  // Shows all three changes at once: lord closed, bre open, and bre renamed with the extra word
  // dropped. The longer code lord2 widens the first column by one.
  EXPECT_EQ(q({"door", "list"}).out,
            "CODE   XTRN  NAME                      STATUS  PLAYS\n"
            "lord   LORD  Legend of the Red Dragon  closed  4\n"
            "bre    BRE   Barren Realms             open    10\n"
            "lord2  LORD  Lord Two                  open    0\n");
  // Counts bre and lord2, as lord was just disabled.
  EXPECT_EQ(load().EnabledDoors().size(), 2u);

  const std::string players = readFile(dir + "/players.json");
  ok({"door", "remove", "lord"});
  hub = load();
  ASSERT_EQ(hub.Doors.size(), 2u);
  EXPECT_EQ(hub.Doors[0].Code, "bre");
  EXPECT_EQ(hub.Doors[1].Code, "lord2");
  EXPECT_EQ(readFile(dir + "/players.json"), players);
  // The plays under a removed code show again when the code comes back.
  ok({"door", "add", "lord", "LORD", "Back"});
  // The door returns at the end of the list, as a new entry with its new name, yet with its 4
  // plays, because those are kept with the players under the code and not with the door.
  EXPECT_EQ(q({"door"}).out,
            "CODE   XTRN  NAME           STATUS  PLAYS\n"
            "bre    BRE   Barren Realms  open    10\n"
            "lord2  LORD  Lord Two       open    0\n"
            "lord   LORD  Back           open    4\n");
}

TEST_F(Changes, DoorListWithoutPlayers) {
  sample();
  std::filesystem::remove(dir + "/players.json");
  EXPECT_EQ(q({"door", "list"}).out,
            "CODE  XTRN  NAME                      STATUS  PLAYS\n"
            "lord  LORD  Legend of the Red Dragon  open    0\n"
            "bre   BRE   Barren Realms Elite       closed  0\n");
  // Listing must not create the missing file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(dir + "/players.json"));
  // An unreadable players.json counts as no plays for door list, but player list reports it.
  std::ofstream(dir + "/players.json") << "{ broken";
  Outcome doors = q({"door", "list"});
  EXPECT_EQ(doors.status, 0);
  EXPECT_NE(doors.out.find("closed  0\n"), std::string::npos);
  Outcome list = q({"player", "list"});
  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.out, "");
  // rfind from position 0 tests for a prefix. The text after it depends on how the JSON reader
  // words its error and is left open.
  EXPECT_EQ(list.err.rfind("quorvel: ", 0), 0u) << list.err;
  // Here the count of players is only extra information, so the broken file yields 0 instead of an
  // error, as it does for door list.
  Outcome show = q({"bbs", "show", "abc"});
  EXPECT_EQ(show.status, 0);
  EXPECT_NE(show.out.find("Players:   0\n"), std::string::npos);
}

TEST_F(Changes, PlayerResetForgetsRemotePassword) {
  sample();
  ok({"player", "reset", "[ABC]bob"});
  store::Players p = players();
  // An empty hash is how the file remembers that the next password is to be accepted and kept.
  EXPECT_EQ(p.at("[abc]bob").RemotePWHash, "");
  EXPECT_FALSE(p.at("[abc]carol").RemotePWHash.empty());
  EXPECT_EQ(p.at("[abc]bob").Plays.at("bre"), 10);
  std::string json = readFile(dir + "/players.json");
  size_t bob = json.find("\"[abc]bob\"");
  size_t carol = json.find("\"[abc]carol\"");
  ASSERT_NE(bob, std::string::npos);
  // Looks only between Bob's key and Carol's, because Carol still has her hash and a search of the
  // whole file would find it. This relies on Bob being written before Carol.
  EXPECT_EQ(json.substr(bob, carol - bob).find("remote_pw_hash"), std::string::npos);
}

TEST_F(Changes, PlayerRemoveForgetsOnlyThatPlayer) {
  sample();
  store::Players before = players();
  ok({"player", "remove", "[ABC]bob"});
  store::Players after = players();
  EXPECT_EQ(after.count("[abc]bob"), 0u);
  ASSERT_EQ(after.size(), before.size() - 1);
  // The other players must keep their ID and their password for the door BBS. at() also throws if
  // a key turned up that was not there before.
  for (const auto& [key, p] : after) {
    EXPECT_EQ(p.ID, before.at(key).ID);
    EXPECT_EQ(p.BackendPass, before.at(key).BackendPass);
  }
  // A second removal finds nobody, and the file is left as the first one wrote it.
  std::string json = readFile(dir + "/players.json");
  Outcome again = q({"player", "remove", "[ABC]Bob"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(readFile(dir + "/players.json"), json);
}

}  // namespace
}  // namespace hub::cli
