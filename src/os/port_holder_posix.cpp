// Who listens on a TCP port, on Linux: the socket's inode from /proc/net/tcp and tcp6, then the
// process that holds a descriptor of it (only this account's processes, unless run as root).
#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "src/os/port_holder.h"

namespace os {

namespace {

// The inodes of the sockets that listen on port, from /proc/net/tcp and tcp6.
std::set<std::string> listeningInodes(int port) {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      size_t colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
    }
  }
  return inodes;
}

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::optional<PortHolder> ListeningProgram(int port) {
  std::set<std::string> inodes = listeningInodes(port);
  if (inodes.empty()) return std::nullopt;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return std::nullopt;
  while (struct dirent* e = ::readdir(proc.get())) {
    std::string pid = e->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string fdDir = "/proc/" + pid + "/fd";
    std::unique_ptr<DIR, int (*)(DIR*)> fds(::opendir(fdDir.c_str()), ::closedir);
    if (!fds) continue;  // another account's process, or gone
    while (struct dirent* f = ::readdir(fds.get())) {
      char target[64];
      ssize_t n = ::readlink((fdDir + "/" + f->d_name).c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      std::string link(target, static_cast<size_t>(n));
      if (link.rfind("socket:[", 0) != 0 || link.back() != ']') continue;
      if (inodes.count(link.substr(8, link.size() - 9)) == 0) continue;
      // The program file's name; the process name (comm) is cut at 15 characters.
      char exe[4096];
      ssize_t len = ::readlink(("/proc/" + pid + "/exe").c_str(), exe, sizeof exe - 1);
      std::string name = len > 0 ? std::string(exe, static_cast<size_t>(len)) : firstLine("/proc/" + pid + "/comm");
      if (size_t slash = name.rfind('/'); slash != std::string::npos) name = name.substr(slash + 1);
      if (name.size() > 10 && name.compare(name.size() - 10, 10, " (deleted)") == 0) name.resize(name.size() - 10);
      return PortHolder{std::stol(pid), name};
    }
  }
  return std::nullopt;
}

}  // namespace os
