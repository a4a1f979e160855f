// The hub server's shared state, one per process, and the player sessions that run on it: a
// session admits the player, sets up the door-BBS account, and runs the menu and the doors over a
// player's channel (player_channel.h), one thread per player. The front (src/hub/front) hands each
// channel to session; the session sees nothing of the SSH layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "src/base/error.h"
#include "src/base/stream.h"
#include "src/base/time.h"
#include "src/hub/session/admission_queue.h"
#include "src/hub/session/timing.h"
#include "src/hub/store/store.h"
#include "src/hub/session/player_channel.h"
#include "src/net/tcp.h"

namespace hub {

enum class AliasAnswer;

/// The player's line when the hub stops (a restart, as far as the player can tell).
inline constexpr const char* kStopLine = "The Quorvel is restarting. Please come back in a minute.";
/// The player's line when the operator disconnects the player's BBS.
inline constexpr const char* kDisconnectLine = "Your BBS has been disconnected from the Quorvel.";

/// One logged-in SSH connection of a member BBS, as the server keeps track of it.
struct liveConnection {
  uint64_t id = 0;                 ///< unique in this server
  std::string tag;                 ///< the BBS's tag as it logged in
  std::string remoteAddress;       ///< the connector's "host:port"
  std::string passwordHash;        ///< the BBS's PasswordHash that the login matched
  base::Time since;                ///< the login
  std::function<void()> finish;    ///< ends the connection once it has no channel left (any thread)
  long channels = 0;               ///< sessions running on it; guarded by server::mu
  bool revoked = false;            ///< takes no new player and ends once empty; guarded by server::mu
};

/// One player's session, from its channel's arrival to its end.
struct liveSession {
  std::string tag;                          ///< the connection's tag
  uint64_t connection = 0;                  ///< the liveConnection's id (0: none)
  std::string identity;                     ///< "[TAG]name" once known, else empty
  std::string door;                         ///< the door's code while in a game, else empty
  base::Time since;                         ///< the channel's arrival
  std::shared_ptr<playerChannel> channel;   ///< to tell the player a last line and close
};

/// The server's state, shared by every connection and session task.
class server {
 public:
  explicit server(Store store, Timing timing = Timing()) : store(std::move(store)), timing(timing) {}

  Store store;             ///< the hub folder
  std::mutex mu;           ///< guards live, connections, sessions, changes and stopping
  std::map<std::string, long> live;  ///< running admitted sessions per BBS tag
  Timing timing;           ///< pauses and time limits (shorter in tests)
  /// The admissions doing their bcrypt work or an account run, at most
  /// kAdmissionsAtOnce at once, BBSes in turn.
  admissionQueue admissions{kAdmissionsAtOnce};

  /// Enough to keep two cores busy while some admissions wait for the door BBS's account program,
  /// few enough that a burst from one BBS cannot crowd out the others.
  static constexpr size_t kAdmissionsAtOnce = 4;

  /// Every logged-in connection by id: what revocation, disconnection, the stop and `who` act on.
  std::map<uint64_t, std::shared_ptr<liveConnection>> connections;
  /// Every running session by id.
  std::map<uint64_t, liveSession> sessions;
  uint64_t changes = 0;    ///< raised whenever connections or sessions change (for the status file)
  bool stopping = false;   ///< the server is stopping: no new session starts

  // The registry (live.cpp). Each call takes mu itself.

  /// Records a logged-in connection; finish ends it once it has no channel left. Its id.
  uint64_t connected(const std::string& tag, const std::string& remoteAddress, const std::string& passwordHash,
                     std::function<void()> finish);
  /// The connection has ended.
  void disconnected(uint64_t connection);
  /// A channel of the connection starts (false: it must not, the connection is revoked or the
  /// server stopping) or ends; the last channel of a revoked connection to end finishes it.
  bool channelOpened(uint64_t connection);
  void channelClosed(uint64_t connection);
  /// Whether the connection may take a new player of bbs: it is not revoked and logged in with
  /// bbs's present password (an unknown id, or 0, always may).
  bool admits(uint64_t connection, const BBS& bbs);
  /// Compares every connection with hub.json as loaded: a connection whose BBS is gone, disabled or
  /// has another password than the one it logged in with is revoked (logged once) and finished once
  /// empty.
  void checkConnections(const Hub& hub);
  /// Ends every connection of the BBS tag (any case) at once: each of its players is told
  /// kDisconnectLine. The number of connections ended.
  size_t disconnectBBS(const std::string& tag);
  /// The stop: no new session starts; every player is told kStopLine; every connection finishes
  /// once its channels are gone.
  void stopAll();

  /// Enters a session in the registry (the channel closes with kStopLine at once when the server
  /// is stopping: false). Its id is put in *id.
  bool sessionStarted(const std::string& tag, uint64_t connection, std::shared_ptr<playerChannel> channel,
                      uint64_t* id);
  void sessionNamed(uint64_t id, const std::string& identity);
  void sessionDoor(uint64_t id, const std::string& door);
  void sessionEnded(uint64_t id);

  /// One player's visit on one "direct-tcpip" channel of the connection (0: none known). Runs on
  /// its own thread; closes the channel.
  void session(const std::string& tag, std::shared_ptr<playerChannel> channel, uint64_t connection = 0);
  /// Makes sure the player's account exists on the door BBS with the player's door-BBS password.
  /// On failure, answer (when given) tells whether the door BBS will never take the alias.
  base::Error ensureUser(const Hub& hub, const Player& player, AliasAnswer* answer = nullptr);
  /// The account set-up of an admitted player: ensureUser up to three times, and a new alias at
  /// once (stored in players.json and in player) when the door BBS will never take the one it has.
  base::Error setUpAccount(const Hub& hub, Player& player);
  /// One door: dial the door BBS, log in, count the play, relay. keys is the channel's reader, whose
  /// held keys go to the door first. True: back to the menu.
  bool play(playerChannel& channel, base::BufReader& keys, const Player& player,
            const Door& door, const std::string& speed);

 private:
  /// Takes back the play of the door code counted for the player of key (a start that the door BBS
  /// refused after all).
  void uncountPlay(const std::string& key, const std::string& code);

  uint64_t nextId_ = 1;  ///< guarded by mu
};

}  // namespace hub
