/*
 * Checks the plain record types and their helpers in memory, without touching a file: default
 * settings, the warning about Windows paths, lookups, the list of enabled doors, the name patterns
 * and the ASCII case functions. The lookup test works on the hub from sample(), whose entries
 * differ only in letter case where it matters; the other tests build their own data. Some tests
 * change one object step by step, so their later checks depend on the earlier assignments.
 */
#include "src/hub/store/records.h"

#include <gtest/gtest.h>

namespace hub::store {
namespace {

// The two SSH users alpha and Alpha differ only in case as well, but unlike the tags they are
// separate users, because that lookup is exact.
Hub sample() {
  Hub h;
  BBS a, b, c;
  a.Tag = "ABC";
  a.SSHUser = "alpha";
  b.Tag = "abc";  // a hand-edited duplicate: the first in file order wins
  b.SSHUser = "Alpha";
  c.Tag = "XYZ";
  c.SSHUser = "xyz";
  h.BBSes = {a, b, c};
  // The last value is Enabled. The tw door is off on purpose: FindDoor must still find it.
  h.Doors = {{"lord", "LORD", "LORD", true}, {"Lord", "Other", "X", true}, {"tw", "TW", "TW", false}};
  return h;
}

TEST(Records, DefaultHub) {
  Hub h = defaultHub();
  EXPECT_EQ(h.Settings.HubName, "Wendlow Quorvel");
  EXPECT_EQ(h.Settings.Listen, ":2022");
  EXPECT_EQ(h.Settings.BackendRLogin, "127.0.0.1:513");
  // Synchronet's Linux layout (the Windows build keeps C:\sbbs\exec\jsexec.exe and C:\sbbs\ctrl).
  EXPECT_EQ(h.Settings.JSExec, "/sbbs/exec/jsexec");
  EXPECT_EQ(h.Settings.SBBSCtrl, "/sbbs/ctrl");
  // An empty string means there is nothing to warn about.
  EXPECT_EQ(foreignPathWarning(h.Settings), "");
  EXPECT_EQ(h.Settings.MaxPerBBS, 10);
  EXPECT_EQ(h.Settings.PublicPort, "2022");
  EXPECT_EQ(h.Settings.NewUserComment, "Quorvel player");
  EXPECT_FALSE(h.Settings.PublicHost.empty());
  EXPECT_TRUE(h.Settings.DoorBBS.empty() && h.Settings.Kestrine.empty() && h.Settings.KestrineDir.empty());
  EXPECT_TRUE(h.BBSes.empty() && h.Doors.empty());
  // DoorBBS is empty here, so this is the fallback; a value that is set comes back instead, as the
  // next check shows.
  EXPECT_EQ(doorBBS(h.Settings), "synchronet");
  h.Settings.DoorBBS = "kestrine";
  EXPECT_EQ(doorBBS(h.Settings), "kestrine");
}

// A Linux hub whose hub.json still holds the Windows paths gets one warning line at its start.
TEST(Records, ForeignPathWarning) {
  Settings s = defaultHub().Settings;
  s.JSExec = "C:\\sbbs\\exec\\jsexec.exe";
  s.SBBSCtrl = "C:\\sbbs\\ctrl";
  // The message shows paths quoted with each backslash doubled, hence four in the C++ literal for
  // one in the path.
  EXPECT_EQ(foreignPathWarning(s),
            "hub.json: jsexec \"C:\\\\sbbs\\\\exec\\\\jsexec.exe\" and sbbs_ctrl \"C:\\\\sbbs\\\\ctrl\" cannot be found on "
            "this machine (a Windows path); Synchronet's usual ones here are /sbbs/exec/jsexec and /sbbs/ctrl: change "
            "them with quorvel set");
  s.JSExec = "/opt/sbbs/exec/jsexec";
  // rfind with position 0 is a test for a prefix: jsexec is a Linux path now, so the message has
  // to begin with sbbs_ctrl.
  EXPECT_EQ(foreignPathWarning(s).rfind("hub.json: sbbs_ctrl \"C:", 0), 0u) << foreignPathWarning(s);
  // A small drive letter with forward slashes counts as a Windows path too.
  s.SBBSCtrl = "d:/sbbs/ctrl";
  EXPECT_NE(foreignPathWarning(s), "");
  s.SBBSCtrl = "sbbs/ctrl";
  EXPECT_EQ(foreignPathWarning(s), "");
  s.JSExec = "C:\\sbbs\\exec\\jsexec.exe";
  s.DoorBBS = "kestrine";  // the Synchronet paths are not used then
  EXPECT_EQ(foreignPathWarning(s), "");
}

TEST(Records, Lookups) {
  Hub h = sample();
  // Addresses are compared, so the lookup must return a pointer into the hub's own list, not to a
  // copy. Entry 0 wins although entry 1 is spelled exactly "abc".
  EXPECT_EQ(h.FindBBS("abc"), &h.BBSes[0]);
  EXPECT_EQ(h.FindBBS("xYz"), &h.BBSes[2]);
  EXPECT_EQ(h.FindBBS("AB"), nullptr);
  EXPECT_EQ(h.FindBBS(""), nullptr);
  EXPECT_EQ(h.FindBBSByUser("Alpha"), &h.BBSes[1]);  // exact, case-sensitive
  EXPECT_EQ(h.FindBBSByUser("ALPHA"), nullptr);
  EXPECT_EQ(h.FindDoor("LORD"), &h.Doors[0]);
  EXPECT_EQ(h.FindDoor("Tw"), &h.Doors[2]);
  EXPECT_EQ(h.FindDoor("lor"), nullptr);
  // The const overloads must find the same entries.
  const Hub& ch = h;
  EXPECT_EQ(ch.FindBBS("ABC"), &h.BBSes[0]);
  EXPECT_EQ(ch.FindBBSByUser("xyz"), &h.BBSes[2]);
  EXPECT_EQ(ch.FindDoor("lord"), &h.Doors[0]);
}

TEST(Records, EnabledDoorsSortByLowerCasedNameKeepingFileOrder) {
  Hub h;
  EXPECT_TRUE(h.EnabledDoors().empty());
  h.Doors = {{"b", "beta", "B", true},   {"x", "Xenon", "X", false}, {"a1", "Alpha", "A", true},
             {"a2", "alpha", "A", true}, {"z", "_under", "Z", true}, {"u", "\xc3\x89t\xc3\xa9", "U", true}};
  // Xenon is off and drops out. Alpha and alpha are equal once lower-cased, so a1 stays before a2
  // as in the file.
  std::vector<Door> got = h.EnabledDoors();
  std::vector<std::string> codes;
  for (const Door& d : got) codes.push_back(d.Code);
  // "_" (0x5f) sorts after the lower-cased letters' upper-case forms would, but before a-z; bytes of
  // non-ASCII names are compared unsigned, so they come last.
  EXPECT_EQ(codes, (std::vector<std::string>{"z", "a1", "a2", "b", "u"}));
  EXPECT_EQ(h.Doors[0].Code, "b");  // the hub's own list is unchanged
  for (Door& d : h.Doors) d.Enabled = false;
  EXPECT_TRUE(h.EnabledDoors().empty());
}

TEST(Records, Patterns) {
  struct Case {
    const std::regex& pattern;
    std::string text;
    bool match;
  };
  // The cases pin the lengths from both sides: 2 to 8 for a tag, up to 20 for a door code, 3 to 40
  // for an SSH user.
  const Case cases[] = {
      {tagPattern(), "AB", true},          {tagPattern(), "ABCD1234", true},   {tagPattern(), "A", false},
      {tagPattern(), "ABCDE1234", false},  {tagPattern(), "ab", false},        {tagPattern(), "A-B", false},
      {tagPattern(), "AB\n", false},       {tagPattern(), "", false},          {doorCodePattern(), "l", true},
      {doorCodePattern(), "lord_2-x", true}, {doorCodePattern(), std::string(20, 'a'), true},
      {doorCodePattern(), std::string(21, 'a'), false}, {doorCodePattern(), "Lord", false},
      {doorCodePattern(), "a.b", false},   {doorCodePattern(), "", false},     {sshUserPattern(), "abc", true},
      {sshUserPattern(), "a.b_c-9", true}, {sshUserPattern(), "ab", false},    {sshUserPattern(), std::string(40, 'x'), true},
      {sshUserPattern(), std::string(41, 'x'), false}, {sshUserPattern(), "a b", false}, {sshUserPattern(), "ab\xc3\xa9", false},
  };
  // regex_match has to cover the whole text, so a tag with a newline after it fails.
  for (const Case& c : cases) EXPECT_EQ(std::regex_match(c.text, c.pattern), c.match) << c.text;
}

TEST(Records, CaseHelpers) {
  EXPECT_EQ(toLower("[ABC]Zo\xc3\x8b"), "[abc]zo\xc3\x8b");  // only ASCII letters change
  EXPECT_EQ(toUpper("abc-z\xc3\xab"), "ABC-Z\xc3\xab");
  EXPECT_TRUE(equalFold("Lord", "lORD"));
  EXPECT_FALSE(equalFold("lord", "lord "));
  EXPECT_FALSE(equalFold("[", "{"));  // 0x5b and 0x7b differ by the case bit but are not letters
  EXPECT_FALSE(equalFold("@", "`"));
}

}  // namespace
}  // namespace hub::store
