// serveBBSConnection: one member BBS's SSH connection, from the handshake to the end of its last channel.
#include <chrono>
#include <optional>

#include <thread>

#include "src/base/log.h"
#include "src/base/quote.h"
#include "src/base/thread_group.h"
#include "src/base/time.h"
#include "src/hub/front/serve.h"
#include "src/hub/front/ssh_player_channel.h"

namespace hub::front {
namespace {

// The stack of a player session's thread, set rather than the system's 8 MiB: a session parses the
// hub's files, spawns the account tool and relays keys, none of it deep (bcrypt and file reads
// keep their buffers on the heap).
constexpr size_t kSessionStack = base::stackOf(512 * 1024);

}  // namespace

void serveBBSConnection(session::server& srv, const ssh::Acceptor& ssh, net::Socket socket,
                        const std::string& remoteAddress, std::shared_ptr<preauthGate::ticket> admission,
                        sourcePenalties* penalties) {
  std::string tag;
  std::string passwordHash;  // the BBS's hash that the login matched: a change of it revokes the connection
  uint64_t id = 0;           // in the server's registry, once logged in
  base::ThreadGroup sessions(kSessionStack);  // one thread per channel; all joined before conn returns

  ssh::ServerHandlers handlers;
  const std::string host = sourceHost(remoteAddress);
  bool refusedOnce = false;  // a password was refused: the failure is counted already
  bool hubFailed = false;    // the hub could not check a password (hub.json): nothing counts
  handlers.checkPassword = [&](const std::string& user, const std::string& password,
                               const std::string& remote) -> base::Result<std::string> {
    // A known address's user under penalty: refused without its password being looked at.
    if (penalties != nullptr && penalties->refusesLogin(host, user)) {
      base::log("Login refused for {} from {}", base::quote(user), remote);
      std::this_thread::sleep_for(srv.timing.refusedLogin);
      refusedOnce = true;
      if (admission) admission->release();
      return base::Error("refused");
    }
    bool refused = false;
    base::Result<std::string> tagged = checkPassword(srv, user, password, remote, &passwordHash, &refused);
    if (!tagged.ok() && !refused) hubFailed = true;
    if (refused) {
      // After its first refusal the connection no longer holds a handshake slot: its further
      // attempts cost the source more penalty instead.
      refusedOnce = true;
      if (admission) admission->release();
      if (penalties != nullptr) {
        if (std::string line = penalties->failed(host, user); !line.empty()) base::log("{}", line);
      }
      std::this_thread::sleep_for(srv.timing.refusedLogin);  // what a guesser waits for each answer
    }
    return tagged;
  };
  handlers.onLogin = [&](const std::string& loggedIn) {
    if (admission) admission->release();  // no longer counts against the limits of the handshake
    tag = loggedIn;
    if (penalties != nullptr) penalties->loggedIn(host, tag);
    base::log("BBS {} connected from {}", tag, remoteAddress);
    // Last seen: once per connection. A failed update changes nothing for the connection.
    if (base::Error err = srv.store.UpdateHub([&](store::Hub& hub) {
          if (store::BBS* bbs = hub.FindBBS(tag)) bbs->LastSeen = base::Time::now();
          return base::Error();
        })) {
      base::log("BBS {}: last_seen not stored: {}", tag, err.message());
    }
  };
  // Refused opens: the first is logged at once, later ones at most once a minute with their count.
  int refused = 0;
  std::optional<std::chrono::steady_clock::time_point> lastRefusalLine;
  auto logRefused = [&] {
    base::log("BBS {}: refused {} {}: {} wait for their RLogin start", tag, refused,
              refused == 1 ? "channel" : "channels", kMaxUnstartedChannels);
    refused = 0;
    lastRefusalLine = std::chrono::steady_clock::now();
  };
  handlers.onChannelRefused = [&] {
    ++refused;
    if (!lastRefusalLine || std::chrono::steady_clock::now() - *lastRefusalLine >= std::chrono::minutes(1)) logRefused();
  };
  handlers.onFinisher = [&](std::function<void()> finish) {
    id = srv.registry.connected(tag, remoteAddress, passwordHash, std::move(finish));
  };
  handlers.onChannel = [&](std::shared_ptr<ssh::ChannelStream> sshChannel) {
    auto channel = std::make_shared<sshPlayerChannel>(std::move(sshChannel));
    if (!srv.registry.channelOpened(id)) {
      channel->closeWithLine(session::kStopLine, srv.timing.refusal);  // the server is stopping
      return;
    }
    if (base::Error err = sessions.start([&srv, t = tag, channel, id]() mutable {
          srv.session(t, std::move(channel), id);
          srv.registry.channelClosed(id);  // the last one of a revoked connection ends it
        })) {
      base::log("BBS {}: no thread for a channel: {}", tag, err.message());
      channel->close();
      srv.registry.channelClosed(id);
    }
  };

  // What ended a logged-in connection, when it was not the hub (a finish): on a line of its own.
  handlers.onEnd = [&](const base::Error& why) { base::log("BBS {}: connection ended: {}", tag, why.message()); };

  // The handshake (version, key exchange, login) runs within timing.handshake; a failure there
  // closes the connection without a log line (refused passwords were logged by checkPassword).
  if (base::Error err = ssh.serve(std::move(socket), remoteAddress, handlers)) {
    // A handshake that never logged in and never offered a password counts as a failure of its
    // source (a flood of silent or garbage connections), unless the hub itself failed.
    if (penalties != nullptr && !refusedOnce && !hubFailed) {
      if (std::string line = penalties->failed(host, ""); !line.empty()) base::log("{}", line);
    }
    return;
  }
  if (refused > 0) logRefused();
  base::log("BBS {} disconnected", tag);
  srv.registry.disconnected(id);
  // The connection's channels have failed with it, so every session is on its way out.
  sessions.joinAll();
}

}  // namespace hub::front
