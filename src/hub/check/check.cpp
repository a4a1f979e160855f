/*
 * Examines a hub's folder and settings and gathers the findings in one Report, each problem or
 * warning with a suggested remedy. checkHub loads hub.json first and stops there if that fails,
 * since the later checks take their settings from it. It then looks at the player file, host key,
 * public name and listen port, and has findRunner settle which account runs the hub. That Runner
 * is handed to the folder check and to the checks of the configured door BBS, either kestrine or
 * Synchronet, so that they judge access as the hub's user and not as whoever runs the check.
 */
#include "src/hub/check/check.h"

#include <filesystem>

#include <fmt/format.h>

#include "src/hub/check/access.h"
#include "src/hub/check/account_road.h"
#include "src/hub/check/ini.h"
#include "src/hub/check/road.h"
#include "src/hub/check/synchronet.h"
#include "src/hub/check/unit.h"
#include "src/hub/front/status.h"
#include "src/hub/session/child_process.h"
#include "src/hub/store/json_format.h"
#include "src/net/tcp.h"
#include "src/os/os.h"
#include "src/rlogin/terminal_types.h"
#include "src/ssh/key.h"

namespace hub::check {
namespace {

namespace fs = std::filesystem;

// A path made absolute and normal, so that the unit's paths compare with it.
std::string absolute(const std::string& path) {
  // Symbolic links are resolved as far as the path exists, so two spellings of one folder compare
  // equal: from /srv, "./hub" and "/srv/hub" both give "/srv/hub". On an error the path is only
  // normalized as text.
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return (ec ? fs::path(path) : p).lexically_normal().string();
}

// Who the hub runs as, and the unit that runs it when one serves this folder.
struct Runner {
  // Taken from the unit when it serves this folder, otherwise from the folder's owner.
  std::string user;           // the account the hub runs as
  std::optional<Unit> unit;   // the service that serves this folder
  // Set only together with unit, which is why later code reads *run.unit after testing this alone.
  bool sandboxed = false;     // systemd runs that service here, inside the unit's sandbox
};

// Settles the account that the later checks ask about. A quorvel unit counts only when its folder,
// made absolute, is the store's folder; a unit that names no folder or another one is mentioned in
// the report but does not decide the user.
Runner findRunner(const store::Store& store, const CheckOptions& options, Report& r) {
  Runner run;
  std::optional<Unit> unit = findUnit("quorvel", options.unitFolders);
  std::string folder = absolute(store.Dir);
  std::string owner = os::ownerName(store.Dir);
  if (unit && !unit->folder.empty() && absolute(unit->folder) == folder) {
    run.unit = unit;
    // A system service without User= runs as root.
    run.user = unit->user.empty() ? "root" : unit->user;
    // A value given in the options overrides the detection, so the sandbox checks can be switched
    // on or off whatever this machine runs.
    run.sandboxed = options.systemd.value_or(systemdRuns());
    r.ok(fmt::format("service: {} runs the hub in this folder as {}", unit->path, run.user));
  } else {
    // Where the system gives no owner name, the account running check stands in.
    run.user = owner.empty() ? currentUser() : owner;
    if (unit) {
      r.ok(fmt::format("service: {} serves {}, not this folder; the hub runs as the folder's owner, {}", unit->path,
                       unit->folder.empty() ? "the default folder" : unit->folder, run.user));
    } else {
      r.ok(fmt::format("service: no quorvel unit; the hub runs as the folder's owner, {}", run.user));
    }
  }
  return run;
}

// Reports one finding on ownership and mode, the gravest first: a wrong owner of the folder, then
// wrong owners of entries, then a mode open to others. The sandbox is a separate question and may
// add a second finding.
void checkFolder(const store::Store& store, const Runner& run, Report& r) {
  std::optional<Ownership> own = ownership(store.Dir);
  if (!own) {
    r.ok(fmt::format("hub folder {}: owners and modes are not read on this system", store.Dir));
  } else {
    // The colon with no group after it makes chown also set the group to the user's login group.
    std::string fix = fmt::format("sudo chown -R {0}: {1} && sudo chmod 700 {1}", run.user, store.Dir);
    std::vector<std::string> wrong;
    std::error_code ec;
    // Looks at the direct entries only, not inside subfolders, while the suggested chown -R covers
    // those too.
    for (const auto& e : fs::directory_iterator(store.Dir, ec)) {
      std::optional<Ownership> f = ownership(e.path().string());
      // An entry whose ownership cannot be read is left out and not counted as wrong.
      if (f && f->owner != run.user) wrong.push_back(fmt::format("{} ({})", e.path().filename().string(), f->owner));
    }
    if (own->owner != run.user) {
      r.problem(fmt::format("hub folder {}: belongs to {}, but the hub runs as {}", store.Dir, own->owner, run.user), fix);
    } else if (!wrong.empty()) {
      std::string list;
      for (const std::string& w : wrong) list += (list.empty() ? "" : ", ") + w;
      r.problem(fmt::format("hub folder {}: files that the hub, running as {}, may not be able to change: {}", store.Dir,
                            run.user, list),
                fix);
    } else if (own->mode & 077) {
      // Any bit for group or others is enough: 0750 & 077 is 050 and warns, 0700 & 077 is 0 and
      // passes.
      r.warning(fmt::format("hub folder {}: mode {:04o}, open to other users; it holds the door-BBS passwords and the "
                            "host key",
                            store.Dir, own->mode),
                fmt::format("chmod 700 {}", store.Dir));
    } else {
      r.ok(fmt::format("hub folder {}: {}'s, mode {:04o}", store.Dir, own->owner, own->mode));
    }
  }
  // Asked even when owner and mode are right, because systemd's sandbox can make a folder
  // read-only for the service whatever its mode bits say.
  if (run.sandboxed && !sandboxWrites(*run.unit, absolute(store.Dir))) {
    r.problem(fmt::format("hub folder {}: the service's sandbox (ProtectSystem={}) does not let it write there",
                          store.Dir, run.unit->protectSystem),
              fmt::format("sudo systemctl edit quorvel and add [Service] ReadWritePaths={}", absolute(store.Dir)));
  }
}

// A folder that the hub (and the programs it starts) must write: by its user, and inside the unit's
// sandbox.
void checkWritable(const std::string& label, const std::string& folder, const Runner& run, Report& r) {
  // Gives exactly one line, and the order matters: a definite no comes first, then the sandbox,
  // and only then an unknown answer, since a sandbox that forbids writing settles the matter even
  // where the account's rights cannot be read.
  Writability w = canWrite(folder, run.user);
  if (w.access == Access::no) {
    r.problem(fmt::format("{} {}: {} cannot write there ({})", label, folder, run.user, w.why),
              fmt::format("give {} write access to it (e.g. sudo chown -R {}: {}), or run the hub as the user that owns "
                          "it",
                          run.user, run.user, folder));
    return;
  }
  if (run.sandboxed && !sandboxWrites(*run.unit, absolute(folder))) {
    r.problem(fmt::format("{} {}: the service's sandbox (ProtectSystem={}) does not let it write there", label, folder,
                          run.unit->protectSystem),
              fmt::format("sudo systemctl edit quorvel and add [Service] ReadWritePaths={}", absolute(folder)));
    return;
  }
  if (w.access == Access::unknown) {
    r.ok(fmt::format("{} {}: there; whether {} may write there is not known ({})", label, folder, run.user, w.why));
    return;
  }
  r.ok(fmt::format("{} {}: {} can write there", label, folder, run.user));
}

// A file that cannot be read costs a warning that names what goes unchecked, and the empty result
// lets the caller skip just those checks.
std::optional<Ini> readSynchronetFile(const std::string& path, const char* purpose, Report& r) {
  base::Result<Ini> ini = readIni(path);
  if (ini.ok()) return std::move(*ini);
  r.warning(fmt::format("{}: cannot be read ({}); {} not checked", path, ini.error().message(), purpose),
            "run quorvel check as a user who can read Synchronet's control folder, or set sbbs_ctrl right");
  return std::nullopt;
}

// Starts jsexec, then reads the control folder's files. A bad jsexec does not end the checks, but
// a missing control folder or main.ini does, as the rest is read from there. After that each file
// stands alone: the checks that need an unreadable one are skipped and the others still run.
void checkSynchronet(const store::Hub& hub, const Runner& run, const CheckOptions& options, Report& r) {
  const store::Settings& s = hub.Settings;
  // The script runner: started once, to print Synchronet's version from its control folder.
  session::ChildRun ran =
      session::runChild(s.JSExec, {"-c", s.SBBSCtrl, "-n", "-r", "writeln('Synchronet ' + system.full_version)"},
                        std::nullopt, std::chrono::seconds(20));
  std::string output = ran.output;
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
  if (!ran.started) {
    // Having started is not enough: the output must begin with the word that the script prints.
    // rfind with position 0 tests only the start, so an error text that mentions Synchronet
    // further on does not pass.
    r.problem(fmt::format("jsexec: {}", ran.err.message()), "quorvel set jsexec <path of Synchronet's exec/jsexec>");
  } else if (ran.err || output.rfind("Synchronet ", 0) != 0) {
    r.problem(fmt::format("jsexec: {} ran but did not answer as Synchronet's jsexec ({}{})", s.JSExec,
                          ran.err ? ran.err.message() + ": " : "", output.empty() ? "no output" : output),
              "quorvel set jsexec and sbbs_ctrl to Synchronet's exec/jsexec and ctrl folder");
  } else {
    r.ok(fmt::format("jsexec: {} starts, {}", s.JSExec, output));
  }

  const std::string& ctrl = s.SBBSCtrl;
  std::error_code ec;
  if (!fs::is_directory(ctrl, ec)) {
    r.problem(fmt::format("control folder {}: not found", ctrl),
              "quorvel set sbbs_ctrl <Synchronet's ctrl folder>");
    return;
  }
  r.ok(fmt::format("control folder {}: there", ctrl));

  if (!os::exists(ctrl + "/main.ini")) {
    r.problem(fmt::format("control folder {}: no main.ini in it: not Synchronet's control folder", ctrl),
              "quorvel set sbbs_ctrl <Synchronet's ctrl folder>");
    return;
  }
  std::optional<Ini> main = readSynchronetFile(ctrl + "/main.ini", "the nodes, the data folder and the accounts", r);

  // sbbs.<host name>.ini, where there is one, stands in for sbbs.ini.
  std::string host = options.hostName.empty() ? hostName() : options.hostName;
  std::string sbbsPath = ctrl + "/sbbs.ini";
  // This path is used for reading and, by its file name, in the messages, so the remedies point at
  // the file that was really read.
  if (!host.empty() && os::exists(ctrl + "/sbbs." + host + ".ini")) sbbsPath = ctrl + "/sbbs." + host + ".ini";
  std::optional<Ini> sbbs = readSynchronetFile(sbbsPath, "the RLogin server and the nodes", r);
  if (main) {
    // The unit is passed on only when systemd runs it here; without it checkAccountRoad leaves out
    // its sandbox and UMask checks.
    AccountRoadContext context{run.user, run.sandboxed ? run.unit : std::nullopt, sbbs,
                               "ctrl/" + fs::path(sbbsPath).filename().string()};
    checkAccountRoad(accountFolders(*main, ctrl), context, r);
  }
  base::Result<std::pair<std::string, std::string>> backend = net::splitHostPort(s.BackendRLogin);
  if (sbbs && backend.ok()) {
    // Only the name localhost is translated, to the IPv4 loopback address; another host goes in as
    // written.
    std::string bhost = backend->first == "localhost" ? "127.0.0.1" : backend->first;
    checkRLoginSettings(*sbbs, "ctrl/" + fs::path(sbbsPath).filename().string(), bhost, std::atoi(backend->second.c_str()), r);
  }
  // Needs only the configured address, so it runs even when sbbs.ini could not be read.
  checkRoad(s.BackendRLogin, r);
  if (sbbs && main) {
    int bbses = 0;
    // Disabled BBSes are not counted: of five with two disabled, checkNodes gets 3.
    for (const store::BBS& b : hub.BBSes) bbses += b.Enabled ? 1 : 0;
    checkNodes(*sbbs, nodeCount(*sbbs, *main), s.MaxPerBBS, bbses, r);
  }
  if (std::optional<Ini> xtrn = readSynchronetFile(ctrl + "/xtrn.ini", "the doors' XTRN codes", r)) {
    checkDoors(*xtrn, hub.Doors, r);
  }
  if (main) checkAccounts(*main, r);
  if (std::optional<Ini> modopts = readSynchronetFile(ctrl + "/modopts.ini", "the start of doors at logon", r)) {
    checkAutoXtrn(*modopts, r);
  }
}

// The counterpart of checkSynchronet for a hub whose door BBS is kestrine: it looks for the
// program and for a data folder that the hub's user can write, and then checks the same RLogin
// address setting.
void checkKestrine(const store::Hub& hub, const Runner& run, Report& r) {
  const store::Settings& s = hub.Settings;
  // An unset path falls back to the bare program name, which lookPath then has to find.
  std::string program = s.Kestrine.empty() ? "kestrine" : s.Kestrine;
  // Its one command makes accounts, so it is found but not run.
  base::Result<std::string> path = session::lookPath(program);
  std::error_code ec;
  // A path that was found must also be a regular file, so a folder of that name is reported as not
  // found.
  if (!path.ok() || !fs::is_regular_file(*path, ec)) {
    r.problem(fmt::format("kestrine: {} is not found", program), "quorvel set kestrine <path of the kestrine program>");
  } else {
    r.ok(fmt::format("kestrine: {} is there (not run: its command makes accounts)", *path));
  }
  if (s.KestrineDir.empty()) {
    r.warning("kestrine_dir: not set", "quorvel set kestrine_dir <kestrine's data folder>");
  } else {
    checkWritable("kestrine_dir", s.KestrineDir, run, r);
  }
  checkRoad(s.BackendRLogin, r);
}

// A door whose code is a terminal type: a member BBS's launch with that code opens the menu (a menu
// launch may carry its caller's terminal type there), so the door starts only from the menu.
void checkDoorCodes(const store::Hub& hub, Report& r) {
  for (const store::Door& d : hub.Doors) {
    if (!rlogin::IsTerminalType(d.Code)) continue;
    r.warning(fmt::format("door {}: the code is a terminal type, so a member BBS that sends it gets the menu, not "
                          "this door",
                          d.Code),
              fmt::format("give the door another code: quorvel door remove {0}, then quorvel door add <code> {1} "
                          "\"{2}\", and tell member BBSes the new code",
                          d.Code, d.Xtrn, d.Name));
  }
}

}  // namespace

// Returns the findings and leaves acting on them to the user: the remedies are text and are not
// carried out here.
Report checkHub(const store::Store& store, const CheckOptions& options) {
  Report r;
  base::Result<store::Hub> loaded = store.LoadHub();
  if (!loaded.ok()) {
    std::string owner = os::ownerName(store.Dir);
    std::string me = currentUser();
    bool fileMissing = false;
    // Read a second time to learn why loading failed: if the bytes can be read, the content is at
    // fault, otherwise the file is missing or access is denied.
    base::Result<std::string> read = os::readFile(store.path("hub.json"), &fileMissing);
    // A folder that cannot be listed hides its files: that is no reason to make a new hub there.
    std::error_code ec;
    fs::directory_iterator listing(store.Dir, ec);
    bool folderMissing = ec == std::errc::no_such_file_or_directory;
    std::string fix;
    if (read.ok()) {
      fix = "correct hub.json, or restore it from the last backup";
    } else if (folderMissing || (fileMissing && !ec)) {
      // A missing hub.json is believed only if the folder could be listed (no ec) or does not
      // exist itself. If listing was denied, the advice turns to ownership instead, because a new
      // hub might be made over an existing one.
      fix = "run quorvel init in the hub folder, or name the folder with -d";
    } else if (owner.empty() || owner == me || owner == "root") {
      // Run as the hub's user against files that are not its own (root's, most often).
      fix = fmt::format("give {0} its hub folder: sudo chown -R {0}: {1} (as root without sudo: chown -R {0}: {1})", me,
                        store.Dir);
    } else {
      // The folder belongs to another ordinary account, so the advice is to change who runs check
      // and to leave the files' owner alone.
      fix = fmt::format("run check as the hub's user or root: sudo -u {0} quorvel -d {1} check (or runuser -u {0} -- "
                        "quorvel -d {1} check)",
                        owner, store.Dir);
    }
    r.problem(fmt::format("hub.json: {}", loaded.error().message()), fix);
    return r;
  }
  const store::Hub& hub = *loaded;
  r.ok(fmt::format("hub.json: read, {}, {}", count(std::ssize(hub.BBSes), "BBS", "BBSes"),
                   count(std::ssize(hub.Doors), "door", "doors")));

  // players.json without the lock: taking the lock may create its file.
  bool missing = false;
  base::Result<std::string> text = os::readFile(store.path("players.json"), &missing);
  store::Players players;
  // No file yet is normal for a new hub; a file that is there but cannot be read or decoded is a
  // problem.
  if (!text.ok() && missing) {
    r.ok("players.json: none yet (no player has come)");
  } else if (!text.ok()) {
    r.problem(fmt::format("players.json: {}", text.error().message()), "let the hub's user read its folder");
  } else if (base::Error err = store::decodePlayers(*text, players)) {
    r.problem(fmt::format("players.json: {}", err.message()), "restore players.json from the last backup");
  } else {
    r.ok(fmt::format("players.json: read, {}", count(std::ssize(players), "player", "players")));
  }

  text = os::readFile(store.path(store::kHostKeyFile), &missing);
  if (!text.ok() && missing) {
    r.warning("host key: none yet", "quorvel init makes it (serve makes it at its first start)");
  } else if (!text.ok()) {
    // Parsing the key shows that it is usable, and its fingerprint goes into the report, where it
    // can be compared with the one that connectors expect.
    r.problem(fmt::format("host key: {}", text.error().message()), "let the hub's user read its folder");
  } else if (base::Result<ssh::Key> key = ssh::Key::parsePrivate(*text); !key.ok()) {
    r.problem(fmt::format("host key {}: {}", store.path(store::kHostKeyFile), key.error().message()),
              "restore host_ed25519 from the last backup (a new key makes every connector refuse the hub)");
  } else {
    r.ok(fmt::format("host key: {}", key->fingerprint()));
  }

  // Taken from the default hub and not written out here, so the comparison follows a change of the
  // default.
  const std::string placeholder = store::defaultHub().Settings.PublicHost;
  if (hub.Settings.PublicHost == placeholder || hub.Settings.PublicHost.empty()) {
    r.problem(fmt::format("public_host: still the placeholder {}", hub.Settings.PublicHost),
              "quorvel set public_host <the name that member BBSes reach this hub by>");
  } else {
    r.ok(fmt::format("public_host: {}", hub.Settings.PublicHost));
  }

  base::Result<bool> runs = front::serverRuns(store);
  // If it cannot be found out whether the server runs, it counts as not running.
  checkListenPort(hub.Settings.Listen, runs.ok() && *runs, r);

  // Must come before the folder and door BBS checks, which all take the account and sandbox from
  // it.
  Runner run = findRunner(store, options, r);
  checkFolder(store, run, r);
  if (std::string w = store::foreignPathWarning(hub.Settings); !w.empty()) {
    r.problem(w, "quorvel set jsexec and sbbs_ctrl to this system's paths");
  }
  if (store::doorBBS(hub.Settings) == "kestrine") {
    checkKestrine(hub, run, r);
  } else {
    checkSynchronet(hub, run, options, r);
  }
  checkDoorCodes(hub, r);
  checkMenu(hub, r);
  return r;
}

}  // namespace hub::check
