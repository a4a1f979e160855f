// The server's registry of live connections and sessions: what revocation, `bbs disconnect`, the
// stop and `quorvel who` act on. Every call takes the server's mu for a short while and never
// calls out while holding it: a connection's finish and a channel's last line come after.
#include <vector>

#include <fmt/format.h>

#include "src/base/log.h"
#include "src/hub/session/server.h"

namespace hub {

// Registers a connection and returns its id, also when the server is already stopping; the caller
// pairs it with disconnected. finish may run before this returns, and can run more than once for
// one connection, for instance from disconnectBBS and again when the last channel closes.
uint64_t server::connected(const std::string& tag, const std::string& remoteAddress,
                           const std::string& passwordHash, std::function<void()> finish) {
  auto c = std::make_shared<liveConnection>();
  c->tag = tag;
  c->remoteAddress = remoteAddress;
  c->passwordHash = passwordHash;
  c->since = base::Time::now();
  c->finish = std::move(finish);
  bool finishNow;
  {
    std::lock_guard lock(mu);
    c->id = nextId_++;
    // stopping is read under the same lock that adds the entry, so either stopAll finds the
    // connection in the map or the connection sees the stop here and finishes itself.
    c->revoked = stopping;
    finishNow = stopping;
    connections.emplace(c->id, c);
    ++changes;
  }
  if (finishNow && c->finish) c->finish();
  return c->id;
}

void server::disconnected(uint64_t connection) {
  std::lock_guard lock(mu);
  if (connections.erase(connection) > 0) ++changes;
}

bool server::channelOpened(uint64_t connection) {
  std::lock_guard lock(mu);
  if (stopping) return false;
  auto it = connections.find(connection);
  // An unregistered connection is let through uncounted; channelClosed ignores it in the same way.
  if (it == connections.end()) return true;
  ++it->second->channels;
  return true;
}

void server::channelClosed(uint64_t connection) {
  // Holds the record past the lock, so finish can still be called if disconnected erases the entry
  // meanwhile.
  std::shared_ptr<liveConnection> done;
  {
    std::lock_guard lock(mu);
    auto it = connections.find(connection);
    if (it == connections.end()) return;
    // With two channels open on a revoked connection, the first close leaves 1 and does nothing;
    // the second leaves 0 and finishes it.
    if (--it->second->channels <= 0 && it->second->revoked) done = it->second;
  }
  if (done && done->finish) done->finish();
}

bool server::admits(uint64_t connection, const BBS& bbs) {
  std::lock_guard lock(mu);
  auto it = connections.find(connection);
  if (it == connections.end()) return true;
  // The hash from the connection's start is compared with the one in bbs, so a changed password
  // turns players away even before checkConnections has marked the connection.
  return !it->second->revoked && it->second->passwordHash == bbs.PasswordHash;
}

void server::checkConnections(const Hub& hub) {
  struct change {
    std::shared_ptr<liveConnection> conn;
    const char* why;
    bool empty;
  };
  std::vector<change> revokedNow;
  {
    std::lock_guard lock(mu);
    for (auto& [id, c] : connections) {
      // Skipping the marked ones keeps a later check from logging the same revocation again.
      if (c->revoked) continue;
      const BBS* bbs = hub.FindBBS(c->tag);
      const char* why = bbs == nullptr                            ? "removed"
                        : !bbs->Enabled                           ? "disabled"
                        : bbs->PasswordHash != c->passwordHash    ? "given a new password"
                                                                  : nullptr;
      if (why == nullptr) continue;
      c->revoked = true;
      // Whether it is empty is noted under the lock that sets revoked: a connection with open
      // channels is left to channelClosed, which finishes it at the last one.
      revokedNow.push_back({c, why, c->channels <= 0});
    }
  }
  for (const change& r : revokedNow) {
    base::log("BBS {} {}: its connection from {} takes no new players and closes once empty", r.conn->tag, r.why,
              r.conn->remoteAddress);
    if (r.empty && r.conn->finish) r.conn->finish();
  }
}

// Ends a BBS's connections at once, players included, unlike checkConnections, which lets games
// run out. The count returned is of connections, not sessions, and includes those already revoked.
size_t server::disconnectBBS(const std::string& tag) {
  std::vector<std::shared_ptr<liveConnection>> ended;
  std::vector<std::shared_ptr<playerChannel>> channels;
  {
    std::lock_guard lock(mu);
    for (auto& [id, c] : connections) {
      if (!equalFold(c->tag, tag)) continue;
      c->revoked = true;
      ended.push_back(c);
    }
    for (auto& [id, s] : sessions) {
      if (equalFold(s.tag, tag)) channels.push_back(s.channel);
    }
  }
  // Last lines go out before any finish is called, so that no channel's connection has been told
  // to finish before its player's line is written.
  for (const auto& ch : channels) ch->closeWithLine(kDisconnectLine);
  for (const auto& c : ended) {
    if (c->finish) c->finish();
  }
  return ended.size();
}

void server::stopAll() {
  std::vector<std::shared_ptr<liveConnection>> ended;
  std::vector<std::shared_ptr<playerChannel>> channels;
  {
    std::lock_guard lock(mu);
    // Set in the same locked step that collects the entries, so a connection or session arriving
    // later is refused or ended by its own call.
    stopping = true;
    for (auto& [id, c] : connections) {
      c->revoked = true;
      ended.push_back(c);
    }
    for (auto& [id, s] : sessions) channels.push_back(s.channel);
  }
  for (const auto& ch : channels) ch->closeWithLine(kStopLine);
  for (const auto& c : ended) {
    if (c->finish) c->finish();
  }
}

bool server::sessionStarted(const std::string& tag, uint64_t connection, std::shared_ptr<playerChannel> channel,
                            uint64_t* id) {
  {
    std::lock_guard lock(mu);
    if (!stopping) {
      *id = nextId_++;
      // Creates the entry; identity and door are filled in later by sessionNamed and sessionDoor,
      // which ignore an id no longer listed.
      liveSession& s = sessions[*id];
      s.tag = tag;
      s.connection = connection;
      s.since = base::Time::now();
      s.channel = std::move(channel);
      ++changes;
      return true;
    }
  }
  *id = 0;
  // channel was moved from only on the accepted path, so it is still usable here. A session thus
  // gets the stop line either from stopAll or from this refusal.
  channel->closeWithLine(kStopLine);
  return false;
}

void server::sessionNamed(uint64_t id, const std::string& identity) {
  std::lock_guard lock(mu);
  auto it = sessions.find(id);
  if (it == sessions.end()) return;
  it->second.identity = identity;
  ++changes;
}

void server::sessionDoor(uint64_t id, const std::string& door) {
  std::lock_guard lock(mu);
  auto it = sessions.find(id);
  if (it == sessions.end()) return;
  it->second.door = door;
  ++changes;
}

void server::sessionEnded(uint64_t id) {
  std::lock_guard lock(mu);
  // changes moves only when an entry was really removed, so ending a session twice does no harm.
  if (sessions.erase(id) > 0) ++changes;
}

}  // namespace hub
