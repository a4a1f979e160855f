#include "src/hub/check/account_road.h"

#include <filesystem>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "src/hub/check/access.h"
#include "src/hub/check/synchronet.h"
#include "src/hub/session/account_files.h"
#include "src/os/os.h"

namespace hub::check {
namespace {

namespace fs = std::filesystem;

using session::SynchronetFolder;

// A folder with one slash at its end, as the lines show folders.
std::string slashed(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

std::string folderOf(const AccountFolders& f, SynchronetFolder which) {
  switch (which) {
    case SynchronetFolder::data: return f.data;
    case SynchronetFolder::user: return f.user;
    case SynchronetFolder::ctrl: return f.ctrl;
    case SynchronetFolder::node: return f.node;
  }
  return f.data;
}

std::string normal(const fs::path& p) {
  std::u8string out = p.lexically_normal().u8string();
  return std::string(out.begin(), out.end());
}

// A path of the list that the account program must be able to write.
struct Item {
  std::string path;
  bool folder;
};

// The items of the list on this Synchronet: each kept file that is there, and the folder of each
// file made by every run or not there yet.
std::vector<Item> items(const AccountFolders& folders) {
  std::vector<Item> out;
  std::set<std::string> seen;
  for (const session::AccountFile& f : session::accountFiles()) {
    std::string folder = slashed(folderOf(folders, f.folder));
    std::string path = folder + std::string(f.name);
    Item item = !f.passing && os::exists(path) ? Item{path, false} : Item{folder, true};
    if (seen.insert(item.path).second) out.push_back(item);
  }
  return out;
}

// How the hub's user comes to write path, for the layout that Synchronet's user gives.
std::string advice(const Item& item, const std::string& hubUser, const std::string& sbbsUser) {
  std::string mode = item.folder ? "g+rwxs" : "g+rw";
  if (!os::exists(item.path)) {
    return "Synchronet's folder is missing: set sbbs_ctrl to Synchronet's ctrl folder, or correct main.ini's [dir] and "
           "[node_dir]";
  }
  if (sbbsUser == hubUser) return fmt::format("sudo chown {} {}", hubUser, item.path);
  std::optional<Ownership> own = ownership(item.path);
  if (sbbsUser == "root" || !own || own->group.empty() || own->group == "root") {
    // Root's files: a group of their own, never root's group, never the hub as root.
    return fmt::format("give Synchronet's files a group of their own (never root's group, never the hub as root): "
                       "sudo groupadd -f sbbs && sudo usermod -aG sbbs {0} && sudo chgrp sbbs {1} && sudo chmod {2} {1} "
                       "(the hub guide, section 3 step 6)",
                       hubUser, item.path, mode);
  }
  if (inGroup(hubUser, own->group)) return fmt::format("sudo chmod {} {}", mode, item.path);
  return fmt::format("run the hub as {0} (Synchronet's user), or share its group: sudo usermod -aG {1} {2} && "
                     "sudo chmod {3} {4} (the hub guide, section 3 step 6)",
                     sbbsUser, own->group, hubUser, mode, item.path);
}

// The umask of "[UNIX] umask" or UMask=: its number, none when unset or unreadable.
std::optional<unsigned> umaskValue(const std::string& text) {
  if (text.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    v = v * 8 + static_cast<unsigned>(c - '0');
  }
  return v;
}

// Files that one side makes must stay writable by the other: where Synchronet runs as another
// user, through a group both belong to, setgid folders and umasks that keep group write.
void checkSharing(const AccountFolders& folders, const AccountRoadContext& c, const std::string& sbbsUser,
                  Report& r) {
  if (sbbsUser.empty() || sbbsUser == c.hubUser || c.hubUser == "root") return;
  bool clean = true;
  if (sbbsUser != "root") {
    // What the hub's user makes in these folders must be Synchronet's to write.
    for (const std::string& folder : {folders.data, folders.user, folders.ctrl, folders.node}) {
      std::optional<Ownership> own = ownership(folder);
      if (!own) continue;
      bool shared = (own->mode & 02000) && (own->mode & 020) && inGroup(sbbsUser, own->group) &&
                    inGroup(c.hubUser, own->group);
      if (!shared) {
        clean = false;
        r.problem(fmt::format("account files {}: files that {} makes there would not be writable by {}, the user "
                              "Synchronet runs as (group {}, mode {:04o})",
                              slashed(folder), c.hubUser, sbbsUser, own->group, own->mode),
                  fmt::format("run the hub as {0}, or make the folder's group one that both {0} and {1} belong to "
                              "and the folder setgid: sudo chmod g+rwxs {2} (the hub guide, section 3 step 6)",
                              sbbsUser, c.hubUser, slashed(folder)));
      }
    }
    if (c.unit) {
      std::optional<unsigned> mask = umaskValue(c.unit->umask);
      if (!mask || (*mask & 020)) {
        clean = false;
        r.problem(fmt::format("service {}: UMask={}: files that the hub's jsexec makes are not group-writable, and "
                              "{} cannot write them",
                              c.unit->path, c.unit->umask.empty() ? "0022 (systemd's default)" : c.unit->umask,
                              sbbsUser),
                  "sudo systemctl edit quorvel and add [Service] UMask=0007");
      }
    }
  }
  // What Synchronet makes there must be the hub's to write: its own umask keeps group write.
  if (c.sbbs) {
    std::string text = c.sbbs->get("UNIX", "umask").value_or("");
    std::optional<unsigned> mask = umaskValue(text);
    if (mask && (*mask & 020)) {
      clean = false;
      r.problem(fmt::format("{}: [UNIX] umask = {}: files that Synchronet makes are not group-writable, and {} "
                            "cannot write them",
                            c.sbbsFile, text, c.hubUser),
                fmt::format("set umask = 007 in the [UNIX] section of {}", c.sbbsFile));
    }
  }
  if (clean) {
    r.ok(fmt::format("account files: Synchronet runs as {}; what either side makes stays writable by the other",
                     sbbsUser));
  }
}

}  // namespace

AccountFolders accountFolders(const Ini& main, const std::string& ctrl) {
  AccountFolders f;
  f.ctrl = normal(fs::u8path(ctrl));
  f.data = dataFolder(main, ctrl);
  f.user = normal(fs::u8path(f.data) / "user");
  std::string node;
  if (const IniSection* dir = main.section("node_dir"); dir && !dir->entries.empty()) node = dir->entries[0].value;
  if (node.empty()) node = "../node1/";
  fs::path p = fs::u8path(node);
  if (p.is_relative()) p = fs::u8path(ctrl) / p;
  f.node = normal(p);
  for (std::string* s : {&f.ctrl, &f.data, &f.user, &f.node}) {
    while (s->size() > 1 && s->back() == '/') s->pop_back();
  }
  return f;
}

std::string synchronetUser(const AccountFolders& folders) {
  // Synchronet makes its node records at its start; the user base may be the hub's making.
  if (std::optional<Ownership> own = ownership(folders.ctrl + "/node.dab")) return own->owner;
  if (std::optional<Ownership> own = ownership(folders.user + "/user.tab")) return own->owner;
  if (std::optional<Ownership> own = ownership(folders.data)) return own->owner;
  return "";
}

void checkAccountRoad(const AccountFolders& folders, const AccountRoadContext& c, Report& r) {
  const std::string sbbsUser = synchronetUser(folders);
  std::vector<Item> list = items(folders);
  size_t unknown = 0;
  bool bad = false;
  for (const Item& item : list) {
    Writability w = item.folder ? canWrite(item.path, c.hubUser) : canWriteFile(item.path, c.hubUser);
    if (w.access == Access::unknown) ++unknown;
    if (w.access != Access::no) continue;
    bad = true;
    r.problem(fmt::format("account files {}: {} cannot write {} ({}); making an account writes there", item.path,
                          c.hubUser, item.folder ? "in it" : "it", w.why),
              advice(item, c.hubUser, sbbsUser));
  }
  if (!bad) {
    if (unknown > 0) {
      r.ok(fmt::format("account files: {} files and folders that making an account writes are there; whether {} may "
                       "write them is not known",
                       list.size(), c.hubUser));
    } else {
      r.ok(fmt::format("account files: {} can write the {} files and folders that making an account writes",
                       c.hubUser, list.size()));
    }
  }
  if (c.unit) {
    std::vector<std::string> outside;
    for (const std::string& folder : {folders.data, folders.ctrl, folders.node}) {
      if (!sandboxWrites(*c.unit, folder)) outside.push_back(folder);
    }
    if (!outside.empty()) {
      std::string paths;
      for (const std::string& o : outside) paths += (paths.empty() ? "" : " ") + o;
      r.problem(fmt::format("account files: the service's sandbox (ProtectSystem={}) does not let jsexec write in {}",
                            c.unit->protectSystem, paths),
                fmt::format("sudo systemctl edit quorvel and add [Service] ReadWritePaths={}", paths));
    }
  }
  checkSharing(folders, c, sbbsUser, r);
}

}  // namespace hub::check
