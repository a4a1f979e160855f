/*
 * Answers who owns a path, which account this process runs as, and whether a named account may
 * write to a file or folder. Both write questions end in writable, which first rules out paths
 * that are missing, of the wrong kind or on a read-only mount, and then looks up the account. Root
 * passes, the process's own account is put to access(2), and another account is judged by the mode
 * bits. Group membership comes from groupsOf, for writable and inGroup alike.
 */
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

#include <fmt/format.h>

#include "src/hub/check/access.h"
#include "src/os/os.h"

namespace hub::check {
namespace {

std::string userName(uid_t uid) {
  struct passwd* pw = ::getpwuid(uid);
  return pw ? pw->pw_name : std::to_string(uid);
}

std::string groupName(gid_t gid) {
  struct group* gr = ::getgrgid(gid);
  return gr ? gr->gr_name : std::to_string(gid);
}

}  // namespace

std::string hostName() {
  char name[256] = {0};
  // One byte less than the buffer, because gethostname need not end a truncated name with a zero;
  // the last byte stays 0.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string currentUser() { return userName(::geteuid()); }

std::optional<Ownership> ownership(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Ownership{userName(st.st_uid), static_cast<unsigned>(st.st_mode & 07777), groupName(st.st_gid)};
}

namespace {

// The user's groups, its primary group included.
std::vector<gid_t> groupsOf(const std::string& user, gid_t primary) {
  int n = 64;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  // A user in more than 64 groups makes this fail and set n to the count needed, so the second
  // call has room.
  if (::getgrouplist(user.c_str(), primary, groups.data(), &n) < 0) {
    groups.resize(static_cast<size_t>(n));
    ::getgrouplist(user.c_str(), primary, groups.data(), &n);
  }
  groups.resize(static_cast<size_t>(n));
  return groups;
}

// Whether user may write path: a folder (to make files in it) or a file.
Writability writable(const std::string& path, const std::string& user, bool folder) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {Access::no, os::errorText(errno)};
  if (folder && !S_ISDIR(st.st_mode)) return {Access::no, "not a folder"};
  if (!folder && S_ISDIR(st.st_mode)) return {Access::no, "a folder"};
  struct statvfs vfs;
  if (::statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) return {Access::no, "a read-only file system"};
  struct passwd* pw = ::getpwnam(user.c_str());
  if (!pw) return {Access::unknown, fmt::format("no user {}", user)};
  // Copied now, because userName below calls getpwuid, which may overwrite the static record that
  // pw points to.
  uid_t uid = pw->pw_uid;
  gid_t gid = pw->pw_gid;
  if (uid == 0) return {Access::yes, ""};
  std::string owner = fmt::format("{}:{} mode {:04o}", userName(st.st_uid), groupName(st.st_gid), st.st_mode & 07777);
  int want = folder ? (W_OK | X_OK) : W_OK;
  if (uid == ::geteuid()) {
    if (::access(path.c_str(), want) == 0) return {Access::yes, ""};
    return {Access::no, fmt::format("{} ({})", owner, os::errorText(errno))};
  }
  bool ok;
  mode_t w = folder ? S_IXUSR : 0;
  // One class of bits decides, as in the kernel: an owner facing mode 0577 is refused although
  // group and others could write.
  if (st.st_uid == uid) {
    ok = (st.st_mode & S_IWUSR) && (st.st_mode & w) == w;
  } else {
    bool member = false;
    for (gid_t g : groupsOf(user, gid)) member = member || g == st.st_gid;
    mode_t x = folder ? (member ? S_IXGRP : S_IXOTH) : 0;
    // Mode 0775 on a folder admits a group member (7 has write and search) but not others (5 lacks
    // write). For a file x is 0, so the write bit alone counts.
    ok = member ? (st.st_mode & S_IWGRP) && (st.st_mode & x) == x : (st.st_mode & S_IWOTH) && (st.st_mode & x) == x;
  }
  return ok ? Writability{Access::yes, ""} : Writability{Access::no, owner};
}

}  // namespace

Writability canWrite(const std::string& folder, const std::string& user) { return writable(folder, user, true); }

Writability canWriteFile(const std::string& path, const std::string& user) { return writable(path, user, false); }

bool inGroup(const std::string& user, const std::string& group) {
  struct passwd* pw = ::getpwnam(user.c_str());
  struct group* gr = ::getgrnam(group.c_str());
  if (!pw || !gr) return false;
  gid_t want = gr->gr_gid;
  for (gid_t g : groupsOf(user, pw->pw_gid)) {
    if (g == want) return true;
  }
  return false;
}

}  // namespace hub::check
