/*
 * Checks the two ends of the hub's traffic: the door BBS's address and the hub's own listen port.
 * Both checks split the setting into host and port, refuse a bad one, and then compare it with the
 * socket list from listeners(). checkRoad makes a connection only when it cannot tell that the
 * address is on this machine. Each call adds exactly one line to the Report.
 */
#include "src/hub/check/road.h"

#include <chrono>

#include <fmt/format.h>

#include "src/hub/check/listening.h"
#include "src/net/tcp.h"
#include "src/os/port_holder.h"

namespace hub::check {
namespace {

// Goes by shape alone: a colon means IPv6, and digits with dots mean IPv4. A host name is not
// resolved.
bool isAddressLiteral(const std::string& host) {
  if (host.find(':') != std::string::npos) return true;
  return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

// The port does not matter here: a socket bound to exactly this address shows that the address is
// this machine's own. A wildcard socket names no address and so proves nothing.
bool boundTo(const std::vector<Listener>& all, const std::string& address) {
  for (const Listener& l : all) {
    if (l.address == address) return true;
  }
  return false;
}

}  // namespace

void checkRoad(const std::string& backend, Report& r) {
  base::Result<std::pair<std::string, std::string>> split = net::splitHostPort(backend);
  // atoi gives 0 for text that does not begin with a number, and the range test below refuses
  // that.
  int port = split.ok() ? std::atoi(split->second.c_str()) : 0;
  if (!split.ok() || port <= 0 || port > 65535) {
    r.problem(fmt::format("backend_rlogin: {} is not host:port", backend),
              "quorvel set backend_rlogin 127.0.0.1:513 (the address of Synchronet's RLogin server)");
    return;
  }
  // The socket list holds numeric addresses only, so the name would match none of them.
  std::string host = split->first == "localhost" ? "127.0.0.1" : split->first;
  base::Result<std::vector<Listener>> all = listeners();
  bool local = isLoopback(host) || (all.ok() && isAddressLiteral(host) && boundTo(*all, host));
  if (local) {
    // Only a loopback host gets here without a list. Not being able to look is no fault of the
    // set-up, so the line is ok.
    if (!all.ok()) {
      r.ok(fmt::format("door BBS at {}: on this machine; not looked for ({})", backend, all.error().message()));
    } else if (listensFor(*all, host, port)) {
      r.ok(fmt::format("door BBS at {}: a socket listens there (seen without connecting)", backend));
    } else {
      r.problem(fmt::format("door BBS at {}: nothing listens there", backend),
                "start Synchronet with its RLogin server at that address, or quorvel set backend_rlogin to where it "
                "listens");
    }
    return;
  }
  // Another host: one connection, closed at once, before the door BBS reads anything from it.
  base::Result<std::unique_ptr<net::TcpConn>> conn = net::dial(backend, std::chrono::seconds(5));
  if (conn.ok()) {
    (*conn)->close();
    r.ok(fmt::format("door BBS at {}: answers (connected and closed at once)", backend));
  } else {
    r.problem(fmt::format("door BBS at {}: does not answer ({})", backend, conn.error().message()),
              "start the door BBS's RLogin server and let this machine reach it, or quorvel set backend_rlogin to "
              "where it listens");
  }
}

void checkListenPort(const std::string& listen, bool serverRuns, Report& r) {
  base::Result<std::pair<std::string, std::string>> split = net::splitHostPort(listen);
  int port = split.ok() ? std::atoi(split->second.c_str()) : 0;
  if (!split.ok() || port <= 0 || port > 65535) {
    r.problem(fmt::format("listen: {} is not [address]:port", listen), "quorvel set listen :2022");
    return;
  }
  base::Result<std::vector<Listener>> all = listeners();
  // This has to come before the search for a holder, or the hub's own socket would be reported as
  // another program.
  if (serverRuns) {
    r.ok(fmt::format("listen {}: the running server holds it (check does not need it)", listen));
    return;
  }
  if (!all.ok()) {
    r.ok(fmt::format("listen {}: no server runs in this folder; the port is not looked at ({})", listen,
                     all.error().message()));
    return;
  }
  // A listen value such as ":2022" names no address and means all of them.
  std::string host = split->first.empty() ? "0.0.0.0" : split->first;
  bool taken = false;
  for (const Listener& l : *all) {
    if (l.port != port) continue;
    bool wild = l.address == "0.0.0.0" || l.address == "::";
    // A wildcard on either side overlaps with whatever the other side has; two different specific
    // addresses can share a port, so that case stays free.
    if (wild || host == "0.0.0.0" || host == "::" || l.address == host) taken = true;
  }
  if (taken) {
    // Its name when the system shows it (always to root), as the connector's check gives it.
    std::optional<os::PortHolder> holder = os::ListeningProgram(port);
    std::string who = holder ? fmt::format("{} (process {})", holder->Program, holder->Pid) : "another program";
    r.problem(fmt::format("listen {}: {} listens on port {} and no hub server runs in this folder", listen, who, port),
              "stop that program, or quorvel set listen to a free port");
  } else {
    r.ok(fmt::format("listen {}: free; no server runs in this folder", listen));
  }
}

}  // namespace hub::check
