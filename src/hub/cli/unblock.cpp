// unblock: the operator lets an address that the running server refuses for its failed logins in
// again, through a request file that the server's watcher takes (as bbs disconnect does).
#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "src/hub/cli/commands.h"
#include "src/hub/front/status.h"
#include "src/os/os.h"

namespace hub::cli {
namespace {

// An address as `who` shows it: IPv4 or IPv6 digits, dots and colons (an IPv6 prefix with its
// "/bits"), nothing that could name another file.
bool plainAddress(const std::string& a) {
  return !a.empty() && a.size() <= 64 &&
         a.find_first_not_of("0123456789abcdefABCDEF.:/") == std::string::npos && a.find("..") == std::string::npos;
}

}  // namespace

base::Error unblockCmd(const store::Store& store, const Words& words, std::ostream& out) {
  if (base::Error err = need(words, 2, "unblock <address>")) return err;
  std::string address = words[1];
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') address = address.substr(1, address.size() - 2);
  if (!plainAddress(address)) return base::Error(fmt::format("{} is not an IP address", words[1]));
  base::Result<bool> runs = front::serverRuns(store);
  if (!runs.ok()) return runs.error();
  if (!*runs) {
    out << "No server is running in this folder: no address is refused.\n";
    return base::Error();
  }
  if (base::Error err = askServer(front::unblockRequestPath(store, address))) return err;
  out << fmt::format("Unblocked {}: its failed logins are forgiven.\n", address);
  return base::Error();
}

}  // namespace hub::cli
