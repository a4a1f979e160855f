#include "src/hub/session/mkuser_js.h"

#include <gtest/gtest.h>

#include "src/hub/session/child_process.h"
#include "tests/support/temp_dir.h"

namespace hub {
namespace {

using namespace std::chrono_literals;

// The account script runs under Node.js here, with stand-ins for what jsexec gives a script:
// argv, readln (a line of standard input without its end, null at end of input), writeln, exit,
// load, the user flags, system.matchuser and system.new_user, and the User record. Each case sets
// up the door BBS's user base in a few lines of JavaScript; the harness prints the script's output,
// its exit status and the user record as it was left.
constexpr std::string_view kHarness = R"js(
const vm = require("vm");
const fs = require("fs");
const [script, caseFile] = process.argv.slice(2);
const users = {};
const box = {
  argv: [], stdin: [], out: [], status: 0, newUser: null,
  USER_ANSI: 1, USER_COLOR: 2,
  load() {},
  writeln(s) { box.out.push(String(s)); },
  readln() { return box.stdin.length ? box.stdin.shift() : null; },
  exit(n) { box.status = n; throw { quorvelExit: true }; },
  User: function (n) { return users[n]; },
  system: {
    matchuser(alias) {
      for (const n in users) if (users[n].name.toUpperCase() === alias.toUpperCase()) return Number(n);
      return 0;
    },
    new_user(alias) {
      if (box.newUser) return box.newUser(alias);
      const n = Object.keys(users).length + 1;
      users[n] = { number: n, name: "", handle: "", comment: "", settings: 0, security: { password: "" } };
      return users[n];
    },
  },
  users,
};
vm.createContext(box);
vm.runInContext(fs.readFileSync(caseFile, "utf8"), box);
try {
  vm.runInContext(fs.readFileSync(script, "utf8"), box);
} catch (e) {
  if (!e || !e.quorvelExit) throw e;
}
console.log(box.out.join("\n"));
console.log("status " + box.status);
for (const n in users) console.log("user " + JSON.stringify(users[n]));
)js";

struct Case {
  std::string name;
  std::string setup;  // JavaScript run before the script
  std::string want;   // what the harness prints
};

class MkuserScript : public ::testing::TestWithParam<Case> {};

TEST_P(MkuserScript, Runs) {
  const Case& c = GetParam();
  test_support::TempDir dir;
  std::string script = dir.write("mkuser.js", mkuserScript);
  std::string harness = dir.write("harness.js", kHarness);
  std::string setup = dir.write("case.js", c.setup);
  ChildRun run = runChild("node", {harness, script, setup}, std::nullopt, 20s);
  ASSERT_FALSE(run.err) << run.err.message() << ": " << run.output;
  EXPECT_EQ(run.output, c.want);
}

const std::string kExisting =
    R"js(users[4] = {number: 4, name: "Bob (ABC)", handle: "Bob (ABC", comment: "old", settings: 8, security: {password: "OLD"}};)js";

INSTANTIATE_TEST_SUITE_P(
    Cases, MkuserScript,
    ::testing::Values(
        Case{"NewUser",
             R"js(argv = ["Sam Spade the (ABC)", "A comment"]; stdin = ["Pass1234abcdWXYZ"];)js",
             "OK 1\nstatus 0\nuser {\"number\":1,\"name\":\"Sam Spade the (ABC)\",\"handle\":\"Sam Spad\","
             "\"comment\":\"A comment\",\"settings\":3,\"security\":{\"password\":\"Pass1234abcdWXYZ\"}}\n"},
        Case{"NewUserDefaultComment", R"js(argv = ["Bob (ABC)", ""]; stdin = ["pw"];)js",
             "OK 1\nstatus 0\nuser {\"number\":1,\"name\":\"Bob (ABC)\",\"handle\":\"Bob (ABC\","
             "\"comment\":\"Quorvel player\",\"settings\":3,\"security\":{\"password\":\"pw\"}}\n"},
        Case{"ExistingUserKeepsItsRecordAndGetsThePassword", kExisting + R"js(argv = ["bob (abc)"]; stdin = ["newpass"];)js",
             "OK 4\nstatus 0\nuser {\"number\":4,\"name\":\"Bob (ABC)\",\"handle\":\"Bob (ABC\",\"comment\":\"old\","
             "\"settings\":8,\"security\":{\"password\":\"newpass\"}}\n"},
        Case{"AnUpperCasedPasswordIsLeftAlone", kExisting + R"js(argv = ["Bob (ABC)"]; stdin = ["old"];)js",
             "OK 4\nstatus 0\nuser {\"number\":4,\"name\":\"Bob (ABC)\",\"handle\":\"Bob (ABC\",\"comment\":\"old\","
             "\"settings\":8,\"security\":{\"password\":\"OLD\"}}\n"},
        Case{"NoAlias", R"js(argv = []; stdin = ["pw"];)js", "ERR usage: mkuser.js alias [comment] < password\nstatus 1\n"},
        Case{"NoPasswordOnStandardInput", R"js(argv = ["Bob (ABC)", "c"];)js",
             "ERR usage: mkuser.js alias [comment] < password\nstatus 1\n"},
        Case{"EmptyPassword", R"js(argv = ["Bob (ABC)"]; stdin = [""];)js",
             "ERR usage: mkuser.js alias [comment] < password\nstatus 1\n"},
        Case{"RefusedAliasThrows",
             R"js(argv = ["SysopJoe (ABC)"]; stdin = ["pw"]; newUser = () => { throw new Error("Invalid alias"); };)js",
             "ERR new_user failed: Invalid alias\nstatus 1\n"},
        Case{"RefusedAliasThrowsAText", R"js(argv = ["2Pac (ABC)"]; stdin = ["pw"]; newUser = () => { throw "bad name"; };)js",
             "ERR new_user failed: bad name\nstatus 1\n"},
        Case{"NewUserErrorNumber", R"js(argv = ["Bob (ABC)"]; stdin = ["pw"]; newUser = () => -3;)js",
             "ERR new_user failed: -3\nstatus 1\n"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace hub
