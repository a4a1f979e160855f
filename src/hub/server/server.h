// The hub server: the SSH front for member BBSes (serve and conn, in src/hub/server) and the player
// sessions that run on their channels (session, ensureUser, play, in src/hub/session).
// One server record per process.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "src/base/error.h"
#include "src/base/stream.h"
#include "src/hub/server/preauth.h"
#include "src/hub/server/timing.h"
#include "src/hub/store/store.h"
#include "src/ssh/server.h"

namespace net {
class TcpListener;
}

namespace hub {

class input;

/// The server's state, shared by every connection and session task.
class server {
 public:
  explicit server(Store store, Timing timing = Timing()) : store(std::move(store)), timing(timing) {}

  Store store;             ///< the hub folder
  std::mutex mu;           ///< guards live
  std::map<std::string, long> live;  ///< running admitted sessions per BBS tag
  Timing timing;           ///< pauses and time limits (shorter in tests)
  std::shared_ptr<const ssh::Server> sshServer;  ///< host key and login rules for every connection; set by serve

  /// One password attempt of a connection: the tag of the enabled BBS whose SSH user and password
  /// these are, or an error (a refusal is logged and answered after timing.refusedLogin).
  base::Result<std::string> checkPassword(const std::string& user, const std::string& password,
                                          const std::string& remoteAddress);

  /// Looks after one accepted SSH connection of a member BBS (fd taken over). Runs on its own thread.
  /// admission, when given, is the connection's place among those not logged in: given back at login.
  void conn(net::Socket socket, const std::string& remoteAddress, std::shared_ptr<preauthGate::ticket> admission = nullptr);
  /// One player's visit on one "direct-tcpip" channel. Runs on its own thread; closes the channel.
  void session(const std::string& tag, std::shared_ptr<base::Stream> channel);
  /// Makes sure the player's account exists on the door BBS with the player's door-BBS password.
  base::Error ensureUser(const Hub& hub, const Player& player);
  /// One door: dial the door BBS, log in, count the play, relay. True: back to the menu.
  bool play(base::Stream& channel, input& in, const Player& player, const Door& door, const std::string& speed);
};

/// The SSH server settings of the hub: the folder's host key file, the version string
/// "SSH-2.0-Quorvel_" + version, at most 3 password attempts, timing.handshake for the handshake.
ssh::ServerSettings sshSettings(const Store& store, const Timing& timing);

/// Runs the hub server for the folder: start-up, then the accept loop. Returns only when start-up fails.
base::Error serve(const Store& store, const Timing& timing = Timing());
/// The same, handing the listener to listening once it listens (shared, so that closing it from
/// another thread is safe). Closing the listener ends the accept loop; serve then waits for its
/// connections to end and returns no error. For tests.
base::Error serve(const Store& store, const Timing& timing,
                  const std::function<void(std::shared_ptr<net::TcpListener>)>& listening);

}  // namespace hub
