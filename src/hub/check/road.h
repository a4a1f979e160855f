// The road from the hub to the door BBS's RLogin server, and the hub's own listen port.
#pragma once

#include <string>

#include "src/hub/check/report.h"

namespace hub::check {

/// Whether something takes connections at backend (backend_rlogin). On this machine that is a
/// listening socket, looked up without connecting: a connection would open a session on a node of
/// the door BBS. A door BBS on another host is connected to and left at once.
void checkRoad(const std::string& backend, Report& r);

/// The hub's listen port: free, held by the hub's running server (serverRuns), or taken by
/// another program.
void checkListenPort(const std::string& listen, bool serverRuns, Report& r);

}  // namespace hub::check
