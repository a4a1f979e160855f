// What a running server shows of itself to administration commands in other processes: the status
// file "status.json" in the hub folder (the BBSes connected now and the players in the hub now),
// kept current by the server, and the lock on "serve.lock" that the server holds while it runs, so
// that a reader can tell a live server from one that has died, whichever way it died.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/base/time.h"
#include "src/hub/store/platform.h"
#include "src/hub/store/store.h"

namespace hub::front {

inline constexpr const char* kStatusFile = "status.json";
inline constexpr const char* kServeLock = "serve.lock";
/// A request of `bbs disconnect` for the server: this name, a hyphen and the upper-case tag.
inline constexpr const char* kDisconnectRequest = "disconnect";
/// A request of `unblock` for the server: this name, a hyphen and the address (":" written "_").
inline constexpr const char* kUnblockRequest = "unblock";

/// The server as the status file shows it.
struct serverStatus {
  struct connection {
    std::string tag;
    std::string from;   ///< "host:port"
    base::Time since;
  };
  struct player {
    std::string id;     ///< "[TAG]name"
    std::string bbs;    ///< the tag
    std::string door;   ///< the door's code, empty in the menu
    base::Time since;
  };
  /// A source refused for its failed logins.
  struct penalty {
    std::string source;  ///< the address, with " as \"user\"" for a member BBS's known address
    int failures = 0;
    base::Time until;
  };
  long pid = 0;
  base::Time started;
  std::vector<connection> connections;
  std::vector<player> players;
  std::vector<penalty> penalised;
};

/// The status as the file's JSON text.
std::string statusJSON(const serverStatus& status);
/// Reads the file's JSON text.
base::Result<serverStatus> parseStatus(std::string_view text);

/// Takes serve.lock in the folder for a server: null when another server holds it.
base::Result<std::unique_ptr<store::platform::HeldLock>> holdServeLock(const store::Store& store);
/// Whether a server runs in the folder now: one holds serve.lock.
base::Result<bool> serverRuns(const store::Store& store);

/// The path of the disconnect request for the tag.
std::string disconnectRequestPath(const store::Store& store, const std::string& tag);
/// The path of the unblock request for the address.
std::string unblockRequestPath(const store::Store& store, const std::string& address);

}  // namespace hub::front
