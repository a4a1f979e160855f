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
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

std::string currentUser() { return userName(::geteuid()); }

std::optional<Ownership> ownership(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return Ownership{userName(st.st_uid), static_cast<unsigned>(st.st_mode & 07777)};
}

Writability canWrite(const std::string& folder, const std::string& user) {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return {Access::no, os::errorText(errno)};
  if (!S_ISDIR(st.st_mode)) return {Access::no, "not a folder"};
  struct statvfs vfs;
  if (::statvfs(folder.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) return {Access::no, "a read-only file system"};
  struct passwd* pw = ::getpwnam(user.c_str());
  if (!pw) return {Access::unknown, fmt::format("no user {}", user)};
  uid_t uid = pw->pw_uid;
  gid_t gid = pw->pw_gid;
  if (uid == 0) return {Access::yes, ""};
  std::string owner = fmt::format("{}:{} mode {:04o}", userName(st.st_uid), groupName(st.st_gid), st.st_mode & 07777);
  if (uid == ::geteuid()) {
    if (::access(folder.c_str(), W_OK | X_OK) == 0) return {Access::yes, ""};
    return {Access::no, fmt::format("{} ({})", owner, os::errorText(errno))};
  }
  bool ok;
  if (st.st_uid == uid) {
    ok = (st.st_mode & S_IWUSR) && (st.st_mode & S_IXUSR);
  } else {
    int n = 64;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    if (::getgrouplist(user.c_str(), gid, groups.data(), &n) < 0) {
      groups.resize(static_cast<size_t>(n));
      ::getgrouplist(user.c_str(), gid, groups.data(), &n);
    }
    groups.resize(static_cast<size_t>(n));
    bool member = false;
    for (gid_t g : groups) member = member || g == st.st_gid;
    ok = member ? (st.st_mode & S_IWGRP) && (st.st_mode & S_IXGRP) : (st.st_mode & S_IWOTH) && (st.st_mode & S_IXOTH);
  }
  return ok ? Writability{Access::yes, ""} : Writability{Access::no, owner};
}

}  // namespace hub::check
