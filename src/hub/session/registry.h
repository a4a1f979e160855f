// The registry of the server's live connections and sessions: it owns every logged-in connection
// of a member BBS and every running player session, and is what revocation, `bbs disconnect`,
// the stop, the session limit and `quorvel who` act on. Its lock is its own: every call takes it for
// a short while and never calls out while holding it (a connection's finish and a channel's last
// line come after), and it is never held together with the store's lock.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/base/time.h"
#include "src/hub/session/player_channel.h"
#include "src/hub/store/records.h"

namespace hub::session {

/// The player's line when the hub stops (a restart, as far as the player can tell).
inline constexpr const char* kStopLine = "The Quorvel is restarting. Please come back in a minute.";
/// The player's line when the operator disconnects the player's BBS.
inline constexpr const char* kDisconnectLine = "Your BBS has been disconnected from the Quorvel.";

class registry {
 public:
  registry() = default;
  registry(const registry&) = delete;
  registry& operator=(const registry&) = delete;

  /// What the registry holds at one moment: for the status file, `who` and the stop's count.
  struct snapshot {
    struct connection {
      std::string tag;            ///< the BBS's tag as it logged in
      std::string remoteAddress;  ///< the connector's "host:port"
      base::Time since;           ///< the login
    };
    struct session {
      std::string identity;  ///< "[TAG]name" once admitted, else empty
      std::string tag;       ///< the connection's tag
      std::string door;      ///< the door's code while in a game, else empty
      base::Time since;      ///< the channel's arrival
    };
    uint64_t changes = 0;  ///< see registry::changes()
    std::vector<connection> connections;
    std::vector<session> sessions;  ///< every running session, admitted or not
  };

  // Connections of member BBSes.

  /// Records a logged-in connection; finish ends it once it has no channel left (any thread).
  /// Its id. A connection that logs in during the stop is finished at once.
  uint64_t connected(const std::string& tag, const std::string& remoteAddress, const std::string& passwordHash,
                     std::function<void()> finish);
  /// The connection has ended.
  void disconnected(uint64_t connection);
  /// A channel of the connection starts (false: it must not, the server is stopping) or ends; the
  /// last channel of a revoked connection to end finishes it.
  bool channelOpened(uint64_t connection);
  void channelClosed(uint64_t connection);
  /// Whether the connection may take a new player of bbs: it is not revoked and logged in with
  /// bbs's present password (an unknown id, or 0, always may).
  bool admits(uint64_t connection, const store::BBS& bbs);
  /// Compares every connection with hub.json as loaded: a connection whose BBS is gone, disabled or
  /// has another password than the one it logged in with is revoked (logged once) and finished once
  /// empty.
  void revoke(const store::Hub& hub);
  /// Ends every connection of the BBS tag (any case): each of its players is told kDisconnectLine,
  /// which stays on the player's screen for hold before the channel closes
  /// (playerChannel::closeHolding). The number of connections ended.
  size_t disconnectBBS(const std::string& tag, std::chrono::milliseconds hold);
  /// The stop: no new session starts; every player is told kStopLine, all at once, each line
  /// staying for hold before its channel closes; every connection finishes once its channels are
  /// gone. Never waits.
  void stopAll(std::chrono::milliseconds hold);

  // Player sessions.

  /// Enters a session (when the server is stopping, the channel closes with kStopLine, held for
  /// hold: false). Its id is put in *id.
  bool sessionStarted(const std::string& tag, uint64_t connection, std::shared_ptr<playerChannel> channel,
                      uint64_t* id, std::chrono::milliseconds hold);
  void sessionNamed(uint64_t id, const std::string& identity);
  void sessionDoor(uint64_t id, const std::string& door);
  void sessionEnded(uint64_t id);
  /// The session limit: takes one of the tag's places in live unless maxPerBBS (> 0) are taken
  /// already (false). The test and the taking are one step.
  bool takePlace(const std::string& tag, long maxPerBBS);
  /// Gives back a place that takePlace took.
  void givePlace(const std::string& tag);
  /// The places of tag taken now.
  long places(const std::string& tag);

  /// Raised whenever a connection or session comes, goes or changes (for the status file).
  uint64_t changes();
  /// Everything at this moment.
  snapshot now();
  /// The sessions in each door at this moment, by lower-cased door code (for the menu: one pass
  /// over the sessions).
  std::map<std::string, long> playing();

 private:
  /// One logged-in SSH connection of a member BBS.
  struct memberConnection {
    uint64_t id = 0;               ///< unique in this registry
    std::string tag;               ///< the BBS's tag as it logged in
    std::string remoteAddress;     ///< the connector's "host:port"
    std::string passwordHash;      ///< the BBS's PasswordHash that the login matched
    base::Time since;              ///< the login
    std::function<void()> finish;  ///< ends the connection once it has no channel left (any thread)
    long channels = 0;             ///< sessions running on it
    bool revoked = false;          ///< takes no new player and ends once empty
  };
  /// One player's session, from its channel's arrival to its end.
  struct playerSession {
    std::string tag;                         ///< the connection's tag
    uint64_t connection = 0;                 ///< the memberConnection's id (0: none)
    std::string identity;                    ///< "[TAG]name" once known, else empty
    std::string door;                        ///< the door's code while in a game, else empty
    base::Time since;                        ///< the channel's arrival
    std::shared_ptr<playerChannel> channel;  ///< to tell the player a last line and close
  };

  std::mutex mu;                           ///< guards everything below
  std::map<std::string, long> live;        ///< running admitted sessions per BBS tag
  std::map<uint64_t, std::shared_ptr<memberConnection>> connections_;  ///< every logged-in connection by id
  std::map<uint64_t, playerSession> sessions_;                         ///< every running session by id
  uint64_t changes_ = 0;                   ///< see changes()
  bool stopping_ = false;                  ///< the server is stopping: no new session starts
  uint64_t nextId_ = 1;                    ///< the next connection's or session's id
};

}  // namespace hub::session
