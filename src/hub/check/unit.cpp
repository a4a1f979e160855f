/*
 * Reads the [Service] settings of a systemd unit and answers from them whether the service may
 * write at a path. findUnit collects the texts, the unit file first and then its drop-ins sorted
 * by name, and parseUnit folds them in that order into one Unit, so the order of the texts decides
 * which setting stands. sandboxWrites works on the finished Unit alone and reads no file; it
 * judges the sandbox settings, not the permissions of the files.
 */
#include "src/hub/check/unit.h"

#include <algorithm>
#include <filesystem>

#include "src/base/letter_case.h"
#include "src/hub/check/ini.h"
#include "src/os/os.h"

namespace hub::check {
namespace {

// The words of a value, split at blanks, with double quotes taken off.
std::vector<std::string> words(const std::string& value) {
  std::vector<std::string> out;
  std::string cur;
  // any remembers that a quote was seen, so an empty pair of quotes still counts as a word though
  // cur is empty.
  bool quoted = false, any = false;
  for (char c : value) {
    if (c == '"') {
      quoted = !quoted;
      any = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (any || !cur.empty()) out.push_back(cur);
      cur.clear();
      any = false;
    } else {
      cur.push_back(c);
    }
  }
  if (any || !cur.empty()) out.push_back(cur);
  return out;
}

// A path of ReadWritePaths= or BindPaths=: without its "-" or "+" mark and, for BindPaths, the
// ":destination" part.
std::string bare(std::string p) {
  while (!p.empty() && (p[0] == '-' || p[0] == '+')) p.erase(0, 1);
  size_t colon = p.find(':');
  if (colon != std::string::npos) p = p.substr(0, colon);
  return p;
}

// Compares whole path components: /srv/hub covers /srv/hub/data but not /srv/hub2, since the
// character after the prefix must be a slash. An empty folder covers nothing.
bool under(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  std::string f = folder;
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  // The root needs its own answer: in /home the character after the prefix "/" is an h, so the
  // test below would fail.
  if (f == "/") return true;
  return path == f || (path.size() > f.size() && path.compare(0, f.size(), f) == 0 && path[f.size()] == '/');
}

}  // namespace

Unit parseUnit(const std::string& path, const std::vector<std::string>& texts) {
  Unit unit;
  unit.path = path;
  for (const std::string& text : texts) {
    Ini ini = Ini::parse(text);
    for (const IniSection& s : ini.sections) {
      if (s.name != "Service") continue;
      for (const IniEntry& e : s.entries) {
        if (e.key == "User") unit.user = e.value;
        else if (e.key == "ProtectSystem") unit.protectSystem = e.value;
        else if (e.key == "ProtectHome") unit.protectHome = e.value;
        else if (e.key == "UMask") unit.umask = e.value;
        else if (e.key == "ReadWritePaths" || e.key == "BindPaths") {
          if (e.value.empty()) unit.writable.clear();
          for (const std::string& w : words(e.value)) unit.writable.push_back(bare(w));
        } else if (e.key == "StateDirectory") {
          for (const std::string& w : words(e.value)) unit.writable.push_back("/var/lib/" + bare(w));
        } else if (e.key == "ExecStart" && !e.value.empty()) {
          std::vector<std::string> argv = words(e.value);
          // A later ExecStart replaces an earlier one whole, so one without -d must not keep the
          // folder of the one before.
          unit.folder.clear();
          for (size_t i = 0; i + 1 < argv.size(); ++i) {
            if (argv[i] == "-d" || argv[i] == "--d") unit.folder = argv[i + 1];
          }
          for (const std::string& a : argv) {
            if (a.rfind("-d=", 0) == 0) unit.folder = a.substr(3);
            if (a.rfind("--d=", 0) == 0) unit.folder = a.substr(4);
          }
        }
      }
    }
  }
  return unit;
}

std::vector<std::string> systemUnitFolders() {
  return {"/etc/systemd/system", "/run/systemd/system", "/usr/lib/systemd/system", "/lib/systemd/system"};
}

std::optional<Unit> findUnit(const std::string& name, const std::vector<std::string>& folders) {
  namespace fs = std::filesystem;
  std::string main;
  std::vector<std::string> texts;
  for (const std::string& f : folders) {
    std::string p = f + "/" + name + ".service";
    // A unit file that can't be read leaves main empty, so the next folder gets its turn.
    if (main.empty() && os::exists(p)) {
      base::Result<std::string> t = os::readFile(p);
      if (t.ok()) {
        main = p;
        texts.push_back(*t);
      }
    }
  }
  if (main.empty()) return std::nullopt;
  // Drop-ins: every *.conf of every folder's name.service.d, in name order, one of a name only.
  std::vector<std::pair<std::string, std::string>> dropIns;
  for (const std::string& f : folders) {
    std::error_code ec;
    // With ec, a missing drop-in folder gives an empty loop instead of an exception.
    for (const auto& e : fs::directory_iterator(f + "/" + name + ".service.d", ec)) {
      std::string n = e.path().filename().string();
      if (n.size() < 5 || n.substr(n.size() - 5) != ".conf") continue;
      bool seen = std::any_of(dropIns.begin(), dropIns.end(), [&](const auto& d) { return d.first == n; });
      if (!seen) dropIns.emplace_back(n, e.path().string());
    }
  }
  // Names are unique here, so the name alone decides: 10-a.conf of a later folder is read before
  // 20-b.conf of an earlier one, which then overrides it.
  std::sort(dropIns.begin(), dropIns.end());
  for (const auto& [n, p] : dropIns) {
    base::Result<std::string> t = os::readFile(p);
    if (t.ok()) texts.push_back(*t);
  }
  return parseUnit(main, texts);
}

bool sandboxWrites(const Unit& unit, const std::string& path) {
  // The listed paths are exceptions to both protections and so come first: a listed /home/bbs
  // stays writable even with ProtectHome=yes.
  for (const std::string& w : unit.writable) {
    if (under(path, w)) return true;
  }
  std::string home = base::ascii::toLower(unit.protectHome);
  if ((home == "yes" || home == "true" || home == "read-only" || home == "tmpfs") &&
      (under(path, "/home") || under(path, "/root") || under(path, "/run/user"))) {
    return false;
  }
  std::string sys = base::ascii::toLower(unit.protectSystem);
  // Under "strict" only /dev, /proc and /sys stay writable (a private /tmp is the service's own,
  // never the door BBS's).
  if (sys == "strict") return under(path, "/dev") || under(path, "/proc") || under(path, "/sys");
  if (sys == "yes" || sys == "true" || sys == "full") {
    if (under(path, "/usr") || under(path, "/boot") || under(path, "/efi")) return false;
    if (sys == "full" && under(path, "/etc")) return false;
  }
  return true;
}

// systemd's own test (sd_booted): the folder it makes at its start.
bool systemdRuns() { return os::exists("/run/systemd/system/"); }

}  // namespace hub::check
