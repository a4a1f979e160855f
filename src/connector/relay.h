// The local RLogin relay: the member BBS's door launches arrive here as RLogin connections; each is
// tagged with the BBS's system tag and carried through its own channel of the hub tunnel.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "src/base/error.h"
#include "src/base/thread_group.h"
#include "src/connector/config.h"
#include "src/connector/timing.h"
#include "src/connector/tunnel.h"
#include "src/net/tcp.h"

namespace connector {

/// "[TAG]" in front of user, unless user already begins with exactly those bytes.
std::string tagUser(const std::string& tag, const std::string& user);

/// What the relay server learns of one handler, for its stop.
struct relayWatch {
  /// The handler's channel to the hub, once it has one.
  std::function<void(std::shared_ptr<base::Stream>)> channel;
  /// True once the connector is stopping: a relay that ends then tells the player kStopLine.
  std::function<bool()> stopping;
};

/// The line a player sees when the connector stops during the game: the apology's.
inline constexpr std::string_view kStopLine =
    "\r\nSorry, the Quorvel can't be reached right now. Please try again later.\r\n";

/// Serves one BBS connection to its end: reads the RLogin start-up, dials the hub through t, writes
/// the tagged start-up into the channel and lets the channel carry conn (hubChannel::carry) until one
/// side ends. Closes conn.
void relayBBS(dialer& t, const std::string& tag, net::TcpConn& conn, const timing& tm, const relayWatch& watch = {});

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
  /// The connector's stop (any thread): closes the listener, so serve() returns; each player in a
  /// game is told kStopLine and its connection closed; connections not yet relayed are closed.
  /// Does not wait: serve()'s caller waits with drain().
  void shutDown();
  /// Waits up to limit for every handler to end; false when some still run.
  bool drain(std::chrono::milliseconds limit);

 private:
  const config cfg_;
  dialer& tunnel_;
  const timing timing_;
  std::unique_ptr<net::TcpListener> listener_;

  std::mutex mu_;                    ///< guards conns_ and stopped_
  std::condition_variable stopCv_;   ///< wakes the accept loop's retry pause
  std::set<std::shared_ptr<net::TcpConn>> conns_;  ///< the BBS connection of every running handler
  /// The hub channel of each running handler that has one.
  std::map<std::shared_ptr<net::TcpConn>, std::shared_ptr<base::Stream>> channels_;
  bool stopped_ = false;
  bool shuttingDown_ = false;         ///< guarded by mu_
  base::ThreadGroup handlers_;  ///< one thread per BBS connection; last, so that it goes first
};

/// Checked before the connector starts or is installed: the system would take a local_port above
/// 65535 as another port, and 0 as any free one, which the BBS could not know. Error: "<path>:
/// local_port "x" is not a port number (1 to 65535)".
base::Error checkLocalPort(const config& cfg, const std::string& path);

/// Run as root, the connector would write the hub's trusted key as root's own file into a folder
/// that belongs to the service's account, and the service could then not read it: an error naming
/// the account to run it as, when the trusted-keys file's folder belongs to another account.
base::Error refuseRoot(const config& cfg, const std::string& settingsPath);

/// The program's main work: loads the settings at settingsPath, listens, and serves until stopped
/// (SIGTERM, SIGINT, a terminal's SIGHUP; Ctrl-C or the console's close on Windows; stop, when
/// given, is handed the way to stop it, for the Windows service). Returns a settings or listen
/// error, or refuseRoot's, which the command line turns into a fatal log line, or no error once stopped.
base::Error run(const std::string& settingsPath, const timing& tm = {},
                const std::function<void(std::function<void(const std::string& why)>)>& stop = nullptr);

}  // namespace connector
