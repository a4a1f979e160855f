// The hub's SSH front for member BBSes: runHub (start-up, the accept loop and the stop; serve.cpp),
// serveBBSConnection (one member BBS's connection; bbs_connection.cpp), the password check of every
// login and the SSH settings (login.cpp), and the stop switch (stop_switch.cpp). Each accepted
// "direct-tcpip" channel goes to server::session (src/hub/session/server.h) as a playerChannel
// (ssh_player_channel.h).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "src/base/error.h"
#include "src/hub/front/penalties.h"
#include "src/hub/front/preauth.h"
#include "src/hub/session/server.h"
#include "src/hub/session/timing.h"
#include "src/hub/store/store.h"
#include "src/ssh/server.h"

namespace net {
class TcpListener;
}

namespace hub::front {

/// The most channels of one BBS connection that may wait for their RLogin start; the next open is
/// refused. Each such channel holds a session thread (its read of the start has a deadline, no
/// timer thread) for up to 30 s, so 128 of them cost 128 threads. The connector writes the start as soon as a channel is open
/// and has at most 32 opens under way at once, so it never comes near this.
inline constexpr size_t kMaxUnstartedChannels = 128;

/// The file in the hub folder that keeps the addresses from which member BBSes logged in lately,
/// across a restart: one line each, "address<TAB>TAG<TAB>Unix time".
inline constexpr const char* kKnownAddressesFile = "known_addresses";

/// One password attempt of a connection: the tag of the enabled BBS whose SSH user and password
/// these are, or an error (a refusal is logged; serveBBSConnection answers it after
/// timing.refusedLogin).
/// *passwordHash, when given, gets the PasswordHash that the password matched; *refused, when
/// given, tells a refusal of the user or password from a failure of the hub's own (hub.json).
base::Result<std::string> checkPassword(session::server& srv, const std::string& user, const std::string& password,
                                        const std::string& remoteAddress, std::string* passwordHash = nullptr,
                                        bool* refused = nullptr);

/// Looks after one accepted SSH connection of a member BBS (the socket taken over) with the SSH server
/// ssh. Runs on its own thread. admission, when given, is the connection's place among those not
/// logged in: given back at login or at the first refused password. penalties, when given, learns
/// of its failed logins and of its BBS's login, and refuses a known address's user under penalty.
void serveBBSConnection(session::server& srv, const ssh::Acceptor& ssh, net::Socket socket,
                        const std::string& remoteAddress, std::shared_ptr<preauthGate::ticket> admission = nullptr,
                        sourcePenalties* penalties = nullptr);

/// The known addresses kept in the hub folder, into penalties (a missing or broken file: none).
void loadKnownAddresses(const store::Store& store, sourcePenalties& penalties);
/// Writes penalties' known addresses into the hub folder.
base::Error saveKnownAddresses(const store::Store& store, const sourcePenalties& penalties);

/// The SSH server settings of the hub: the folder's host key file, the version string
/// "SSH-2.0-Quorvel_" + version, at most 3 password attempts, timing.handshake for the handshake,
/// timing.doorWrite as the write limit of every player's channel.
ssh::ServerSettings sshSettings(const store::Store& store, const session::Timing& timing);

/// Stops a running hub (runHub) from any thread: a signal, a console event, the service's stop.
class stopSwitch {
 public:
  /// Logs "Stop requested (why)" and closes the listener (at once, or as soon as there is one).
  /// Only the first call counts.
  void stop(const std::string& why);
  /// runHub's listener, once it listens.
  void listening(std::shared_ptr<net::TcpListener> listener);
  /// What a stop does when the sessions have not ended within timing.stopGrace; by default it ends
  /// the process with status 0. Without it, runHub waits on for them.
  std::function<void()> late;

 private:
  std::mutex mu_;
  std::shared_ptr<net::TcpListener> listener_;  ///< guarded by mu_
  bool asked_ = false;                          ///< guarded by mu_
};

/// Runs the hub server for the folder: start-up, then the accept loop, until the stop: SIGTERM,
/// SIGINT, and SIGHUP in a terminal on Linux; Ctrl-C and the console's close on Windows. Returns
/// the start-up's error, or no error once stopped.
base::Error runHub(const store::Store& store, const session::Timing& timing = session::Timing());
/// The same, stopped through sw only.
base::Error runHub(const store::Store& store, const session::Timing& timing, stopSwitch& sw);
/// The same, handing the listener to listening once it listens (shared, so that closing it from
/// another thread is safe). Closing the listener stops the server: no new connection; every player
/// is told kStopLine and every connection ends once its channels are gone; the sessions get
/// timing.stopGrace to end (their play counts written), then runHub returns no error. A stop that
/// cannot finish in that time ends the process with status 0.
base::Error runHub(const store::Store& store, const session::Timing& timing,
                   const std::function<void(std::shared_ptr<net::TcpListener>)>& listening);
/// What every runHub runs: start-up, the accept loop and the stop, the listener handed to listening.
/// late is what a stop does when the connections have not ended within timing.stopGrace (empty:
/// it waits on for them).
base::Error runHubUntilStopped(const store::Store& store, const session::Timing& timing,
                               const std::function<void(std::shared_ptr<net::TcpListener>)>& listening,
                               const std::function<void()>& late);

}  // namespace hub::front
