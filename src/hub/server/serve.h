// The hub's SSH front for member BBSes: serve (start-up and the accept loop), conn (one member
// BBS's connection) and the password check of every login. Each accepted "direct-tcpip" channel
// goes to server::session (src/hub/session/server.h).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "src/base/error.h"
#include "src/hub/server/preauth.h"
#include "src/hub/session/server.h"
#include "src/hub/session/timing.h"
#include "src/hub/store/store.h"
#include "src/ssh/server.h"

namespace net {
class TcpListener;
}

namespace hub {

/// The most channels of one BBS connection that may wait for their RLogin start; the next open is
/// refused. Each such channel holds a session thread and its start-up timer for up to 30 s, so
/// 128 of them cost about 260 threads. The connector writes the start as soon as a channel is open
/// and has at most 32 opens under way at once, so it never comes near this.
inline constexpr size_t kMaxUnstartedChannels = 128;

/// One password attempt of a connection: the tag of the enabled BBS whose SSH user and password
/// these are, or an error (a refusal is logged and answered after timing.refusedLogin).
base::Result<std::string> checkPassword(server& srv, const std::string& user, const std::string& password,
                                        const std::string& remoteAddress);

/// Looks after one accepted SSH connection of a member BBS (the socket taken over) with the SSH server
/// ssh. Runs on its own thread. admission, when given, is the connection's place among those not
/// logged in: given back at login.
void conn(server& srv, const ssh::Server& ssh, net::Socket socket, const std::string& remoteAddress,
          std::shared_ptr<preauthGate::ticket> admission = nullptr);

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
