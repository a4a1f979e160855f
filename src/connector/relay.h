// The local RLogin relay: the member BBS's door launches arrive here as RLogin connections; each is
// tagged with the BBS's system tag and carried through its own channel of the hub tunnel.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "src/base/error.h"
#include "src/base/thread_group.h"
#include "src/connector/config.h"
#include "src/connector/timing.h"
#include "src/connector/tunnel.h"
#include "src/net/tcp.h"

namespace connector {

/// "[TAG]" in front of user, unless user already begins with exactly those bytes.
std::string tagUser(const std::string& tag, const std::string& user);

/// Serves one BBS connection to its end: reads the RLogin start-up, dials the hub through t, writes
/// the tagged start-up into the channel and bridges the channel and conn (ssh::Bridge) until one
/// side ends. Closes conn.
void handle(dialer& t, const std::string& tag, net::TcpConn& conn, const timing& tm);

/// The accept loop and the handlers it runs. Owns the listener and every handler thread.
class relayServer {
 public:
  relayServer(config cfg, dialer& t, timing tm = {});
  /// Stops and waits for every handler.
  ~relayServer();
  relayServer(const relayServer&) = delete;
  relayServer& operator=(const relayServer&) = delete;

  /// Listens on LocalIf:LocalPort.
  base::Error listen();
  /// The address actually bound.
  std::string address() const;
  /// Accepts and serves connections until stop().
  void serve();
  /// Closes the listener and every BBS connection being served, and waits for their handlers.
  void stop();

 private:
  const config cfg_;
  dialer& tunnel_;
  const timing timing_;
  std::unique_ptr<net::TcpListener> listener_;

  std::mutex mu_;                    ///< guards conns_ and stopped_
  std::condition_variable stopCv_;   ///< wakes the accept loop's retry pause
  std::set<std::shared_ptr<net::TcpConn>> conns_;  ///< the BBS connection of every running handler
  bool stopped_ = false;
  base::ThreadGroup handlers_;  ///< one thread per BBS connection; last, so that it goes first
};

/// The program's main work: loads the settings at settingsPath, listens, and serves for ever.
/// Returns only with a settings or listen error, which the command line turns into a fatal log line.
base::Error run(const std::string& settingsPath, const timing& tm = {});

}  // namespace connector
