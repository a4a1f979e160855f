// The listening TCP sockets of this machine, looked at without connecting: a connection to a
// door BBS's RLogin server would open a session on one of its nodes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"

namespace hub::check {

struct Listener {
  std::string address;  ///< "127.0.0.1", "0.0.0.0", "::", "::1", ...
  int port = 0;
};

/// The listening sockets in the text of Linux's /proc/net/tcp (v6 false) or /proc/net/tcp6.
std::vector<Listener> parseProcNetTcp(std::string_view text, bool v6);

/// This machine's listening TCP sockets; an error where they cannot be looked at (Windows).
base::Result<std::vector<Listener>> listeners();

/// True when one of the listeners takes connections to address:port: bound to that address, or to
/// every address ("0.0.0.0" for IPv4, "::" for both).
bool listensFor(const std::vector<Listener>& all, const std::string& address, int port);

/// True for a loopback address (127.0.0.0/8, ::1, ::ffff:127.x.x.x).
bool isLoopback(const std::string& address);

}  // namespace hub::check
