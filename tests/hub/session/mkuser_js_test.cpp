#include "src/hub/session/mkuser_js.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "src/hub/session/child_process.h"
#include "tests/support/synchronet_double.h"
#include "tests/support/temp_dir.h"

namespace hub::session {
namespace {

using namespace std::chrono_literals;
using test_support::SynchronetDouble;

// The real mkuser.js, run by the jsexec stand-in under Node.js over a Synchronet-like user base.
struct MkuserScript : ::testing::Test {
  test_support::TempDir dir;
  SynchronetDouble sbbs{dir.path()};
  std::string script = dir.write("mkuser.js", mkuserScript());

  ChildRun run(const std::vector<std::string>& words, const std::optional<std::string>& input) {
    std::vector<std::string> args{"-c", sbbs.ctrl(), "-n", script};
    args.insert(args.end(), words.begin(), words.end());
    return runChild(sbbs.jsexec(), args, input, 20s);
  }
};

TEST_F(MkuserScript, Cases) {
  const std::string kHubPass = "Pass1234abcdWXYZ";
  struct Case {
    std::string name;
    std::function<void(SynchronetDouble&)> setup;
    std::vector<std::string> args;
    std::optional<std::string> input;
    std::string output;
    int status;
    std::function<void(SynchronetDouble&)> check;
  } cases[] = {
      {"new account", {}, {"Sam Spade the (ABC)", "A comment"}, kHubPass + "\n", "OK 1\n", 0,
       [&](SynchronetDouble& s) {
         ASSERT_EQ(s.users().size(), 1u);
         SynchronetDouble::User u = s.users()[0];
         EXPECT_EQ(u.alias, "Sam Spade the (ABC)");
         EXPECT_EQ(u.name, "Sam Spade the (ABC)");
         EXPECT_EQ(u.handle, "Sam Spad");
         EXPECT_EQ(u.comment, "A comment");
         EXPECT_EQ(u.settings, 6);  // USER_ANSI | USER_COLOR
         EXPECT_EQ(u.password, "PASS1234ABCDWXYZ");
         EXPECT_EQ(u.exemptions, 559104);  // L, T and P
         EXPECT_EQ(s.ledger(), "1\tSAM SPADE THE (ABC)\t" + std::to_string(u.firston) + "\n");  // no mark left
       }},
      {"default comment", {}, {"Bob (ABC)", ""}, "pw\n", "OK 1\n", 0,
       [](SynchronetDouble& s) { EXPECT_EQ(s.users().at(0).comment, "Quorvel player"); }},
      // Synchronet's name check: its error names the alias as refused, a lasting answer.
      {"refused alias", {}, {"Sysop (ABC)"}, "pw\n", "ERR refused: Invalid or duplicate user alias: Sysop (ABC)\n", 1,
       [](SynchronetDouble& s) {
         EXPECT_TRUE(s.users().empty());
         EXPECT_EQ(s.ledger(), "");  // its mark taken out again
       }},
      // A passing failure of the user base is not a refusal of the alias.
      {"new_user error number", [](SynchronetDouble& s) { s.setNewUserError(-3); }, {"Bob (ABC)"}, "pw\n",
       "ERR new_user failed: -3\n", 1, {}},
      // A local user of the door BBS named like a hub alias: refused as taken, left as it was.
      {"local user taken", [](SynchronetDouble& s) { s.addUser("Eve (ABC)", "her own"); }, {"eve (abc)"},
       kHubPass + "\n", "ERR taken: eve (abc) is an account that Quorvel did not make\n", 1,
       [](SynchronetDouble& s) {
         ASSERT_EQ(s.users().size(), 1u);
         EXPECT_EQ(s.users()[0].password, "HER OWN");
         EXPECT_EQ(s.users()[0].comment, "local user");
         EXPECT_EQ(s.ledger(), "");
       }},
      // An account made before the ledger: its password is the hub's (upper-cased by Synchronet).
      {"older hub account adopted", [&](SynchronetDouble& s) { s.addUser("Bob (ABC)", kHubPass); }, {"Bob (ABC)"},
       kHubPass + "\n", "OK 1\n", 0,
       [](SynchronetDouble& s) {
         EXPECT_EQ(s.ledger(), "1\tBOB (ABC)\t1000\n");
         EXPECT_EQ(s.users()[0].comment, "local user");  // nothing else of it changes
       }},
      // The hub's own account (in the ledger) with another password: players.json restored from an
      // older backup gave the player a new one. The account is the hub's: it takes the new password.
      {"hub account adopted again",
       [](SynchronetDouble& s) {
         s.addUser("Bob (ABC)", "an older one", 1234);
         test_support::writeFile(s.userFolder() + "/quorvel.tab", "1\tBOB (ABC)\t1234\n");
       },
       {"BOB (abc)"}, kHubPass + "\n", "OK 1\n", 0,
       [&](SynchronetDouble& s) { EXPECT_EQ(s.users()[0].password, "PASS1234ABCDWXYZ"); }},
      // A ledger line for a deleted account whose number Synchronet gave to a new local user.
      {"number given to another",
       [](SynchronetDouble& s) {
         s.addUser("Bob (ABC)", "local", 2000);
         test_support::writeFile(s.userFolder() + "/quorvel.tab", "1\tBOB (ABC)\t1234\n");
       },
       {"Bob (ABC)"}, kHubPass + "\n", "ERR taken: Bob (ABC) is an account that Quorvel did not make\n", 1,
       [](SynchronetDouble& s) { EXPECT_EQ(s.users()[0].password, "LOCAL"); }},
      // A line that an earlier version wrote without the creation time: mended in place when the
      // account's password is the hub's, the other lines kept in their order.
      {"old ledger line mended",
       [&](SynchronetDouble& s) {
         s.addUser("Ann (ABC)", "other", 55);
         s.addUser("Bob (ABC)", kHubPass, 1234);
         test_support::writeFile(s.userFolder() + "/quorvel.tab", "1\tANN (ABC)\tundefined\n2\tBOB (ABC)\tundefined\n");
       },
       {"Bob (ABC)"}, kHubPass + "\n", "OK 2\n", 0,
       [](SynchronetDouble& s) {
         EXPECT_EQ(s.ledger(), "1\tANN (ABC)\tundefined\n2\tBOB (ABC)\t1234\n");
         EXPECT_FALSE(std::filesystem::exists(s.userFolder() + "/quorvel.tab.tmp"));
       }},
      // Such a line does not make an account with another password the hub's.
      {"old ledger line, another password",
       [](SynchronetDouble& s) {
         s.addUser("Bob (ABC)", "local", 2000);
         test_support::writeFile(s.userFolder() + "/quorvel.tab", "1\tBOB (ABC)\tundefined\n");
       },
       {"Bob (ABC)"}, kHubPass + "\n", "ERR taken: Bob (ABC) is an account that Quorvel did not make\n", 1,
       [](SynchronetDouble& s) {
         EXPECT_EQ(s.ledger(), "1\tBOB (ABC)\tundefined\n");
         EXPECT_EQ(s.users()[0].password, "LOCAL");
       }},
      // "Sysop" is Synchronet's alias of account 1 for a look-up: the script does not take it so.
      {"sysop alias not account 1", [](SynchronetDouble& s) { s.addUser("Ann", "x"); }, {"Sysop"}, "pw\n",
       "ERR refused: Invalid or duplicate user alias: Sysop\n", 1,
       [](SynchronetDouble& s) { EXPECT_EQ(s.users().size(), 1u); }},
      // The hub's account whose password Synchronet keeps upper-cased: already the hub's.
      {"upper-cased password left alone",
       [&](SynchronetDouble& s) {
         s.addUser("Bob (ABC)", kHubPass, 77);
         test_support::writeFile(s.userFolder() + "/quorvel.tab", "1\tBOB (ABC)\t77\n");
       },
       {"Bob (ABC)"}, kHubPass + "\n", "OK 1\n", 0, {}},
      // A lock left by a run that was killed does not hold the next run for ever.
      {"stale lock",
       [](SynchronetDouble& s) {
         std::string lock = s.userFolder() + "/quorvel.lock";
         test_support::writeFile(lock, "old");
         std::filesystem::last_write_time(lock, std::filesystem::file_time_type::clock::now() - 120s);
       },
       {"Bob (ABC)"}, "pw\n", "OK 1\n", 0,
       [](SynchronetDouble& s) { EXPECT_FALSE(std::filesystem::exists(s.userFolder() + "/quorvel.lock")); }},
      // What a run killed between new_user and the password leaves: no password, no logon, no
      // ledger line. The hub's: finished under the same alias.
      {"half-made account finished", [](SynchronetDouble& s) { s.addUser("Bob (ABC)", "", 1000); }, {"Bob (ABC)"},
       kHubPass + "\n", "OK 1\n", 0,
       [](SynchronetDouble& s) {
         SynchronetDouble::User u = s.users().at(0);
         EXPECT_EQ(u.password, "PASS1234ABCDWXYZ");
         EXPECT_EQ(u.comment, "Quorvel player");
         EXPECT_EQ(u.exemptions, 559104);
         EXPECT_EQ(s.ledger(), "1\tBOB (ABC)\t1000\n");
       }},
      // One without a password that has logged on is someone's: untouched.
      {"empty password, logged on", [](SynchronetDouble& s) { s.addUser("Bob (ABC)", "", 1000, 3); }, {"Bob (ABC)"},
       kHubPass + "\n", "ERR taken: Bob (ABC) is an account that Quorvel did not make\n", 1,
       [](SynchronetDouble& s) {
         EXPECT_EQ(s.users().at(0).password, "");
         EXPECT_EQ(s.users().at(0).exemptions, 0);
         EXPECT_EQ(s.ledger(), "");
       }},
      // Unless the mark of a killed run announced it: made within a minute after the mark.
      {"marked account finished",
       [](SynchronetDouble& s) {
         s.addUser("Bob (ABC)", "", 5000, 2);
         test_support::writeFile(s.userFolder() + "/quorvel.tab", "7\tANN (ABC)\t10\nmark\tBOB (ABC)\t4990\n");
       },
       {"Bob (ABC)"}, kHubPass + "\n", "OK 1\n", 0,
       [](SynchronetDouble& s) {
         EXPECT_EQ(s.users().at(0).password, "PASS1234ABCDWXYZ");
         EXPECT_EQ(s.ledger(), "7\tANN (ABC)\t10\n1\tBOB (ABC)\t5000\n");
       }},
      {"old mark, account made later",
       [](SynchronetDouble& s) {
         s.addUser("Bob (ABC)", "", 5000, 2);
         test_support::writeFile(s.userFolder() + "/quorvel.tab", "mark\tBOB (ABC)\t100\n");
       },
       {"Bob (ABC)"}, kHubPass + "\n", "ERR taken: Bob (ABC) is an account that Quorvel did not make\n", 1,
       [](SynchronetDouble& s) { EXPECT_EQ(s.users().at(0).password, ""); }},
      // An account of the hub's made before the exemptions gets them at its next run.
      {"exemptions for an older account",
       [&](SynchronetDouble& s) {
         s.addUser("Bob (ABC)", kHubPass, 77);
         test_support::writeFile(s.userFolder() + "/quorvel.tab", "1\tBOB (ABC)\t77\n");
       },
       {"Bob (ABC)"}, kHubPass + "\n", "OK 1\n", 0,
       [](SynchronetDouble& s) { EXPECT_EQ(s.users().at(0).exemptions, 559104); }},
      // Synchronet's mail-base lock left by a killed run, which new_user would wait for.
      {"stale mail lock",
       [](SynchronetDouble& s) {
         std::string lock = s.userFolder() + "/../mail.lock";
         test_support::writeFile(lock, "");
         std::filesystem::last_write_time(lock, std::filesystem::file_time_type::clock::now() - 60s);
       },
       {"Bob (ABC)"}, "pw\n", "OK 1\n", 0,
       [](SynchronetDouble& s) { EXPECT_FALSE(std::filesystem::exists(s.userFolder() + "/../mail.lock")); }},
      {"no alias", {}, {}, "pw\n", "ERR usage: mkuser.js alias [comment] < password\n", 1, {}},
      {"no password", {}, {"Bob (ABC)", "c"}, std::nullopt, "ERR usage: mkuser.js alias [comment] < password\n", 1, {}},
      {"empty password", {}, {"Bob (ABC)"}, "\n", "ERR usage: mkuser.js alias [comment] < password\n", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir caseDir;
    SynchronetDouble s(caseDir.path());
    std::string path = caseDir.write("mkuser.js", mkuserScript());
    if (c.setup) c.setup(s);
    std::vector<std::string> args{"-c", s.ctrl(), "-n", path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ChildRun r = runChild(s.jsexec(), args, c.input, 20s);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.err ? r.err.message() : "", c.status ? "exit status " + std::to_string(c.status) : "");
    if (c.check) c.check(s);
    EXPECT_FALSE(std::filesystem::exists(s.userFolder() + "/quorvel.lock"));  // released on every way out
  }
}

// Two runs for one alias at the same moment (a player with two sessions) make one account: the
// second waits for the first and finds its account.
TEST_F(MkuserScript, TwoRunsAtOnceMakeOneAccount) {
  sbbs.setNewUserDelay(400ms);  // the window between Synchronet's name check and the new record
  ChildRun a, b;
  std::thread first([&] { a = run({"Bob (ABC)"}, std::string("Pass1234abcdWXYZ\n")); });
  std::thread second([&] { b = run({"Bob (ABC)"}, std::string("Pass1234abcdWXYZ\n")); });
  first.join();
  second.join();
  EXPECT_EQ(a.output, "OK 1\n");
  EXPECT_EQ(b.output, "OK 1\n");
  EXPECT_EQ(sbbs.users().size(), 1u);
  EXPECT_EQ(sbbs.ledger().size(), std::string("1\tBOB (ABC)\t").size() + std::to_string(sbbs.users()[0].firston).size() + 1);
}

// Running it again for the hub's account is harmless: the same account, the password in line.
TEST_F(MkuserScript, AgainForTheSameAccount) {
  EXPECT_EQ(run({"Bob (ABC)"}, std::string("first\n")).output, "OK 1\n");
  EXPECT_EQ(run({"bob (abc)"}, std::string("second\n")).output, "OK 1\n");
  ASSERT_EQ(sbbs.users().size(), 1u);
  EXPECT_EQ(sbbs.users()[0].password, "SECOND");
  EXPECT_EQ(sbbs.users()[0].alias, "Bob (ABC)");
}

}  // namespace
}  // namespace hub::session
