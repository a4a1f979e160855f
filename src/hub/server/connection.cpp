// conn: one member BBS's SSH connection, from the handshake to the end of its last channel.
#include "src/base/log.h"
#include "src/base/thread_group.h"
#include "src/base/time.h"
#include "src/hub/server/serve.h"

namespace hub {

void conn(server& srv, const ssh::Server& ssh, int fd, const std::string& remoteAddress,
          std::shared_ptr<preauthGate::ticket> admission) {
  std::string tag;
  base::ThreadGroup sessions;  // one thread per channel; all joined before conn returns

  ssh::ServerHandlers handlers;
  handlers.checkPassword = [&srv](const std::string& user, const std::string& password, const std::string& remote) {
    return checkPassword(srv, user, password, remote);
  };
  handlers.onLogin = [&](const std::string& loggedIn) {
    if (admission) admission->release();  // no longer counts against the limits of the handshake
    tag = loggedIn;
    base::log("BBS {} connected from {}", tag, remoteAddress);
    // Last seen: once per connection. A failed update changes nothing for the connection.
    (void)srv.store.UpdateHub([&](Hub& hub) {
      if (BBS* bbs = hub.FindBBS(tag)) bbs->LastSeen = base::Time::now();
      return base::Error();
    });
  };
  handlers.onChannel = [&](std::shared_ptr<base::Stream> channel) {
    if (sessions.start([&srv, t = tag, channel]() mutable { srv.session(t, std::move(channel)); })) {
      base::log("BBS {}: no thread for a channel", tag);  // the system is out of threads
      channel->close();
    }
  };

  // The handshake (version, key exchange, login) runs within timing.handshake; a failure there
  // closes the connection without a log line (refused passwords were logged by checkPassword).
  if (base::Error err = ssh.serve(fd, remoteAddress, handlers)) return;
  base::log("BBS {} disconnected", tag);
  // The connection's channels have failed with it, so every session is on its way out.
  sessions.joinAll();
}

}  // namespace hub
