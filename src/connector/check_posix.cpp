// What the check needs of Linux: another running connector (from /proc), the account of the
// connector's systemd unit, and file permissions as another account sees them.
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "src/connector/check.h"
#include "src/os/os.h"
#include "src/service/service.h"

namespace connector {

const char* const kTodoSeparator = " \u2014 ";

const char* const kToSeeEveryProgram = "run the check as root to be sure";

namespace {

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The account's ids: its user, and every group it belongs to.
struct ids {
  uid_t uid = 0;
  std::vector<gid_t> groups;
};
std::optional<ids> accountIds(const std::string& user) {
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  if (::getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) return std::nullopt;
  ids out;
  out.uid = found->pw_uid;
  int n = 64;
  out.groups.resize(n);
  if (::getgrouplist(user.c_str(), found->pw_gid, out.groups.data(), &n) < 0) {
    out.groups.resize(n);
    ::getgrouplist(user.c_str(), found->pw_gid, out.groups.data(), &n);
  }
  out.groups.resize(n);
  return out;
}

// Whether the account has all the permission bits of want (read 4, write 2, search 1) on st.
bool allowed(const ids& who, const struct stat& st, unsigned want) {
  if (who.uid == 0) return true;
  unsigned bits;
  if (st.st_uid == who.uid) {
    bits = (st.st_mode >> 6) & 7;
  } else if (std::find(who.groups.begin(), who.groups.end(), st.st_gid) != who.groups.end()) {
    bits = (st.st_mode >> 3) & 7;
  } else {
    bits = st.st_mode & 7;
  }
  return (bits & want) == want;
}

}  // namespace

std::optional<long> otherConnector() {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return std::nullopt;
  const std::string self = std::to_string(::getpid());
  while (struct dirent* e = ::readdir(proc.get())) {
    std::string pid = e->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    // The process name, cut at 15 characters, is there for every account's processes.
    if (firstLine("/proc/" + pid + "/comm") == std::string("quorvel-connector").substr(0, 15)) return std::stol(pid);
  }
  return std::nullopt;
}

serviceAccount connectorServiceAccount(const std::string& settingsPath) {
  // A unit that starts the connector with these settings names its account (none: root).
  const std::string unit = service::unitName("QuorvelConnector") + ".service";
  for (const char* folder : {"/etc/systemd/system/", "/lib/systemd/system/", "/usr/lib/systemd/system/"}) {
    const std::string path = folder + unit;
    std::ifstream in(path);
    if (!in) continue;
    std::string line, user, exec;
    while (std::getline(in, line)) {
      if (line.rfind("User=", 0) == 0) user = line.substr(5);
      if (line.rfind("ExecStart=", 0) == 0) exec = line;
    }
    if (exec.find(settingsPath) == std::string::npos) continue;  // another connector's unit
    return {user.empty() ? "root" : user, "the unit " + path};
  }
  // As service install would choose: the owner of the settings' folder.
  const std::string folder = os::folderOf(settingsPath);
  std::string owner = os::ownerName(folder);
  if (owner.empty()) owner = "root";
  return {owner, "the owner of " + folder + ", as service install chooses"};
}

std::string cannotKeepKeys(const std::string& user, const std::string& path) {
  std::optional<ids> who = accountIds(user);
  if (!who) return fmt::format("no account named {} on this machine", user);
  const std::string folder = os::folderOf(path);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return fmt::format("its folder {} is not there", folder);
  if (!allowed(*who, st, 2 | 1)) return fmt::format("{} cannot write in its folder {}", user, folder);
  if (::stat(path.c_str(), &st) == 0 && !allowed(*who, st, 4)) {
    return fmt::format("{} cannot read it (it belongs to {}, mode {:04o})", user, os::ownerName(path), st.st_mode & 07777);
  }
  return "";
}

}  // namespace connector
