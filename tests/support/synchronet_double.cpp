/*
 * Lays out a folder in which mkuser.js can run under Node.js: a shell wrapper as jsexec, the
 * harness it starts, an empty user base and a settings file. This class and the Node process share
 * nothing but those files. Accounts go both ways through users.json, while the delay and the error
 * for new_user go one way through double.json. The harness reads double.json once as it starts, so
 * a setter affects the runs started after it and not one already under way. Both sides replace a
 * file by renaming a finished one over it, so a reader meets the old content or the new, never a
 * part.
 */
#include "tests/support/synchronet_double.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dir.h"

namespace test_support {
namespace {

// jsexec's part, as far as mkuser.js needs it. The user base is one JSON file, read afresh and
// written whole (through a rename) at every change, as Synchronet writes its records at once, so
// that runs in several processes at the same time see each other's accounts as Synchronet's would.
constexpr std::string_view kHarness = R"js(
const vm = require("vm");
const fs = require("fs");
const path = require("path");

const args = process.argv.slice(2);
let ctrl = "", script = "";
while (args.length && args[0].startsWith("-")) {
  const opt = args.shift();
  if (opt === "-c") ctrl = args.shift();
  else if (opt === "-n") continue;
}
script = args.shift();
const dataDir = path.join(ctrl, "..", "data") + "/";
const ctrlDir = path.join(ctrl) + "/";
const nodeDir = path.join(ctrl, "..", "node1") + "/";
const userDir = dataDir + "user/";
const basePath = userDir + "users.json";
const config = JSON.parse(fs.readFileSync(userDir + "double.json", "utf8"));

function sleep(ms) { Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms); }
function load() { try { return JSON.parse(fs.readFileSync(basePath, "utf8")); } catch (e) { return []; } }
function save(users) {
  const tmp = basePath + "." + process.pid;
  fs.writeFileSync(tmp, JSON.stringify(users));
  fs.renameSync(tmp, basePath);
}
function record(n) { return load().find((u) => u.number === n); }
function change(n, key, value) {
  const users = load();
  users.find((u) => u.number === n)[key] = value;
  save(users);
}
function match(name, sysopAlias) {
  const u = load().find((u) => u.alias.toUpperCase() === String(name).toUpperCase());
  if (u) return u.number;
  // Synchronet's sysop alias: "Sysop" names account 1, whatever it is called, unless asked not to.
  if (sysopAlias !== false && String(name).toUpperCase() === "SYSOP" && record(1)) return 1;
  return 0;
}
// name.can of Synchronet's default text folder, as far as the tests meet it.
function refusedName(alias) {
  return /sysop/i.test(alias) || /^(root|admin)$/i.test(alias) || /^[0-9]+$/.test(alias);
}

function makeUser(n) {
  const user = { security: {}, stats: {} };
  Object.defineProperty(user, "number", { get: () => n });
  // Synchronet's lengths: alias, name and handle 25 characters, comment 60.
  const cut = { alias: 25, name: 25, handle: 25, comment: 60 };
  for (const key of ["alias", "name", "handle", "comment", "settings"]) {
    Object.defineProperty(user, key, {
      get: () => record(n)[key],
      set: (v) => change(n, key, cut[key] ? String(v).substr(0, cut[key]) : v),
    });
  }
  Object.defineProperty(user.security, "password", {
    get: () => record(n).password,
    // Synchronet keeps it upper-cased and cut to 40 characters.
    set: (v) => change(n, "password", String(v).toUpperCase().substr(0, 40)),
  });
  Object.defineProperty(user.security, "exemptions", {
    get: () => record(n).exemptions || 0,
    set: (v) => change(n, "exemptions", v),
  });
  // The creation time, in Unix seconds; Synchronet has no stats.firston.
  Object.defineProperty(user.stats, "firston_date", { get: () => record(n).firston });
  Object.defineProperty(user.stats, "total_logons", { get: () => record(n).logons || 0 });
  return user;
}

class File {
  constructor(name) { this.name = name; this.fd = null; }
  get exists() { return fs.existsSync(this.name); }
  open(mode) {
    try { this.fd = fs.openSync(this.name, mode); return true; } catch (e) { return false; }
  }
  readAll() {
    const text = fs.readFileSync(this.fd, "utf8");
    const lines = text.split(/\r?\n/);
    if (lines.length && lines[lines.length - 1] === "") lines.pop();
    return lines;
  }
  writeln(s) { fs.writeSync(this.fd, String(s) + "\n"); }
  close() { fs.closeSync(this.fd); this.fd = null; }
}

const stdin = (() => {
  let text = "";
  try { text = fs.readFileSync(0, "utf8"); } catch (e) {}
  const lines = text.split("\n");
  if (lines[lines.length - 1] === "") lines.pop();
  return lines.map((l) => l.replace(/\r$/, ""));
})();

class Exit { constructor(status) { this.status = status; } }
const box = {
  argv: args,
  USER_ANSI: 1 << 1, USER_COLOR: 1 << 2,
  UFLAG_L: 1 << 11, UFLAG_P: 1 << 15, UFLAG_T: 1 << 19,
  time() { return Math.floor(Date.now() / 1000); },
  random(n) { return Math.floor(Math.random() * n); },
  file_exists(name) { return fs.existsSync(name); },
  file_date(name) { try { return Math.floor(fs.statSync(name).mtimeMs / 1000); } catch (e) { return -1; } },
  load() {},
  writeln(s) { process.stdout.write(String(s) + "\n"); },
  readln() { return stdin.length ? stdin.shift() : null; },
  exit(n) { throw new Exit(n === undefined ? 0 : n); },
  mswait: sleep,
  file_remove(name) { try { fs.unlinkSync(name); return true; } catch (e) { return false; } },
  file_rename(from, to) { try { fs.renameSync(from, to); return true; } catch (e) { return false; } },
  file_mutex(name, text, maxAge) {
    try {
      if (maxAge && (Date.now() - fs.statSync(name).mtimeMs) / 1000 > maxAge) fs.unlinkSync(name);
    } catch (e) {}
    try { fs.writeFileSync(name, String(text), { flag: "wx" }); return true; } catch (e) { return false; }
  },
  File,
  User: function (n) { return makeUser(n); },
  system: {
    data_dir: dataDir,
    ctrl_dir: ctrlDir,
    node_dir: nodeDir,
    matchuser: match,
    new_user(alias) {
      if (config.newUserError) return config.newUserError;
      if (refusedName(alias) || match(alias, false)) throw new Error("Invalid or duplicate user alias: " + alias);
      sleep(config.newUserDelayMs);
      const users = load();
      const number = users.reduce((m, u) => Math.max(m, u.number), 0) + 1;
      users.push({ number, alias: String(alias).substr(0, 25), name: "", handle: "", comment: "", password: "", settings: 0,
                   firston: Math.floor(Date.now() / 1000) + number });
      save(users);
      return makeUser(number);
    },
  },
};
vm.createContext(box);
let status = 0;
try {
  vm.runInContext(fs.readFileSync(script, "utf8"), box, { filename: script });
} catch (e) {
  if (!(e instanceof Exit)) {
    process.stdout.write("!JavaScript " + (e && e.stack ? e.stack : e) + "\n");
    status = 1;
  } else {
    status = e.status;
  }
}
process.exitCode = status;
)js";

// Aborts the test program when the write fails, so callers go on only with the file in place.
// writeFile sets the mode with fchmod, so the umask takes no bits away and a script given 0755
// stays executable.
void mustWrite(const std::string& path, std::string_view content, unsigned mode = 0644) {
  if (!writeFile(path, content, mode)) {
    std::fprintf(stderr, "SynchronetDouble: cannot write %s\n", path.c_str());
    std::abort();
  }
}

// Empty text, text that is not JSON and JSON that is not an array all give an empty list, so a
// missing users.json reads as no accounts. A key that a record lacks takes its default: new_user
// writes no exemptions, which therefore read as 0 until the script sets them.
std::vector<SynchronetDouble::User> parseUsers(const std::string& text) {
  std::vector<SynchronetDouble::User> out;
  if (text.empty()) return out;
  // The false turns exceptions off: bad text yields a discarded value, for which is_array() is
  // false.
  nlohmann::json all = nlohmann::json::parse(text, nullptr, false);
  if (!all.is_array()) return out;
  for (const auto& u : all) {
    SynchronetDouble::User user;
    user.number = u.value("number", 0);
    user.alias = u.value("alias", "");
    user.name = u.value("name", "");
    user.handle = u.value("handle", "");
    user.comment = u.value("comment", "");
    user.password = u.value("password", "");
    // The type of the default decides the type value() returns; a plain 0 would bring the number
    // back as an int and cut a large one.
    user.settings = u.value("settings", int64_t{0});
    user.firston = u.value("firston", int64_t{0});
    user.exemptions = u.value("exemptions", int64_t{0});
    out.push_back(user);
  }
  return out;
}

// Changes a to z only; other bytes, such as those of a UTF-8 letter, pass through as they are.
std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace

SynchronetDouble::SynchronetDouble(const std::string& folder) : folder_(folder), jsexec_(folder + "/jsexec") {
  std::error_code ec;
  // Errors end up in ec and are not looked at here. If data/user could not be made, writing
  // users.json below fails and mustWrite aborts.
  std::filesystem::create_directories(userFolder(), ec);
  std::filesystem::create_directories(ctrl(), ec);
  std::filesystem::create_directories(folder_ + "/node1", ec);
  mustWrite(folder_ + "/jsexec.js", kHarness);
  // The harness is found beside the wrapper itself, whatever the working directory; "$@" keeps
  // arguments with spaces whole. Through exec, Node takes over the shell's process, so signals and
  // the exit status pass straight between it and the caller. The name node is looked up in PATH.
  mustWrite(jsexec_, "#!/bin/sh\nexec node \"$(dirname \"$0\")/jsexec.js\" \"$@\"\n", 0755);
  // An empty array rather than an empty file, because addUser parses this text with exceptions on.
  mustWrite(userFolder() + "/users.json", "[]");
  // Needed even with both settings at 0: the harness reads double.json outside any try block and
  // would fail at its start without it.
  writeConfig();
}

// Writes both settings each time, so changing one keeps the other.
void SynchronetDouble::writeConfig() {
  nlohmann::json config = {{"newUserDelayMs", delayMs_}, {"newUserError", newUserError_}};
  mustWrite(userFolder() + "/double.json", config.dump());
}

// Reads the whole list, appends and replaces the file, so call it while no script is changing
// accounts: a change saved in between would be lost. The alias is neither checked nor cut, so a
// test can add a name that new_user would refuse.
int SynchronetDouble::addUser(const std::string& alias, const std::string& password, int64_t firston, int logons) {
  nlohmann::json all = nlohmann::json::parse(readFile(userFolder() + "/users.json"));
  int number = 0;
  // The new number is the highest plus one: an empty base gives 1, the account that "Sysop" falls
  // back to, and accounts 1, 2 and 5 give 6.
  for (const auto& u : all) number = std::max(number, u.value("number", 0));
  ++number;
  // Pairs that each begin with a string make nlohmann::json build an object here, not an array of
  // arrays. The handle is the alias's first 8 characters: "Walter Smith" gives "Walter S".
  all.push_back({{"number", number}, {"alias", alias}, {"name", alias}, {"handle", alias.substr(0, 8)},
                 {"comment", "local user"}, {"password", upper(password)}, {"settings", 0}, {"firston", firston},
                 {"logons", logons}});
  mustWrite(userFolder() + "/users.json", all.dump());
  return number;
}

// Reads the file anew at each call, so accounts made by a script run since the last call are
// included.
std::vector<SynchronetDouble::User> SynchronetDouble::users() const {
  return parseUsers(readFile(userFolder() + "/users.json"));
}

// Can return several accounts, which is how a name made twice by overlapping runs shows up. The
// name asked for is not cut: an account that new_user made from 30 characters is found by the
// first 25 only.
std::vector<SynchronetDouble::User> SynchronetDouble::usersNamed(const std::string& alias) const {
  std::vector<User> out;
  for (const User& u : users()) {
    if (upper(u.alias) == upper(alias)) out.push_back(u);
  }
  return out;
}

std::string SynchronetDouble::ledger() const { return readFile(userFolder() + "/quorvel.tab"); }

// The wait falls after new_user's name check and before it loads the list to append. With 500 ms,
// a second run that reaches its check 200 ms after the first still finds the name unused, unless
// the script itself keeps the two apart.
void SynchronetDouble::setNewUserDelay(std::chrono::milliseconds delay) {
  delayMs_ = delay.count();
  writeConfig();
}

// Any code but 0 is returned in place of a user object before the name check and the delay, so no
// account is added.
void SynchronetDouble::setNewUserError(int code) {
  newUserError_ = code;
  writeConfig();
}

}  // namespace test_support
