/*
 * Collects the listening sockets from the kernel's IPv4 and IPv6 tables into one list.
 */
#include "src/hub/check/listening.h"
#include "src/os/os.h"

namespace hub::check {

base::Result<std::vector<Listener>> listeners() {
  std::vector<Listener> all;
  bool any = false;
  for (bool v6 : {false, true}) {
    base::Result<std::string> text = os::readFile(v6 ? "/proc/net/tcp6" : "/proc/net/tcp");
    if (!text.ok()) continue;  // a machine without IPv6 has no tcp6
    any = true;
    for (Listener& l : parseProcNetTcp(*text, v6)) all.push_back(std::move(l));
  }
  // An empty list is a valid answer; only when neither table could be read is it an error.
  if (!any) return base::Error("/proc/net/tcp cannot be read");
  return all;
}

}  // namespace hub::check
