/*
 * Keeps connections and sessions in two maps under one mutex, with ids drawn from one counter that
 * starts at 1, so 0 matches nothing. Methods that end something mark and collect under the lock,
 * then call finish or write last lines through shared pointers after releasing it; a call back
 * into the registry would otherwise deadlock on mu. A connection's revoked flag and channel count
 * together decide when channelClosed finishes it. One connection's finish can be called more than
 * once, and by stopAll and disconnectBBS even while channels still run.
 */
#include "src/hub/session/registry.h"

#include <vector>

#include "src/base/letter_case.h"
#include "src/base/log.h"

namespace hub::session {

uint64_t registry::connected(const std::string& tag, const std::string& remoteAddress,
                           const std::string& passwordHash, std::function<void()> finish) {
  auto c = std::make_shared<memberConnection>();
  c->tag = tag;
  c->remoteAddress = remoteAddress;
  c->passwordHash = passwordHash;
  c->since = base::Time::now();
  c->finish = std::move(finish);
  bool finishNow;
  {
    // Entering the map and reading stopping_ are one step: a stop either finds this connection in
    // the map or has set the flag already, so none is missed.
    std::lock_guard lock(mu);
    c->id = nextId_++;
    c->revoked = stopping_;
    finishNow = stopping_;
    connections_.emplace(c->id, c);
    ++changes_;
  }
  if (finishNow && c->finish) c->finish();
  return c->id;
}

void registry::disconnected(uint64_t connection) {
  std::lock_guard lock(mu);
  if (connections_.erase(connection) > 0) ++changes_;
}

bool registry::channelOpened(uint64_t connection) {
  std::lock_guard lock(mu);
  if (stopping_) return false;
  auto it = connections_.find(connection);
  if (it == connections_.end()) return true;
  ++it->second->channels;
  return true;
}

void registry::channelClosed(uint64_t connection) {
  std::shared_ptr<memberConnection> done;
  {
    std::lock_guard lock(mu);
    auto it = connections_.find(connection);
    if (it == connections_.end()) return;
    // With two channels on a revoked connection, the first close leaves 1 and does nothing more;
    // the second leaves 0 and finishes it.
    if (--it->second->channels <= 0 && it->second->revoked) done = it->second;
  }
  if (done && done->finish) done->finish();
}

bool registry::admits(uint64_t connection, const store::BBS& bbs) {
  std::lock_guard lock(mu);
  auto it = connections_.find(connection);
  if (it == connections_.end()) return true;
  // Comparing the hash as well turns players away after a password change even before revoke has
  // marked the connection.
  return !it->second->revoked && it->second->passwordHash == bbs.PasswordHash;
}

void registry::revoke(const store::Hub& hub) {
  struct change {
    std::shared_ptr<memberConnection> conn;
    const char* why;
    bool empty;
  };
  std::vector<change> revokedNow;
  {
    std::lock_guard lock(mu);
    for (auto& [id, c] : connections_) {
      if (c->revoked) continue;
      const store::BBS* bbs = hub.FindBBS(c->tag);
      // The null test must come first, as the others read bbs; a disabled BBS with a new password
      // is logged as disabled.
      const char* why = bbs == nullptr                            ? "removed"
                        : !bbs->Enabled                           ? "disabled"
                        : bbs->PasswordHash != c->passwordHash    ? "given a new password"
                                                                  : nullptr;
      if (why == nullptr) continue;
      c->revoked = true;
      // Emptiness is noted in the same step as the mark: a channel still counted now will find
      // revoked set when channelClosed counts it down.
      revokedNow.push_back({c, why, c->channels <= 0});
    }
  }
  for (const change& r : revokedNow) {
    base::log("BBS {} {}: its connection from {} takes no new players and closes once empty", r.conn->tag, r.why,
              r.conn->remoteAddress);
    if (r.empty && r.conn->finish) r.conn->finish();
  }
}

size_t registry::disconnectBBS(const std::string& tag, std::chrono::milliseconds hold) {
  std::vector<std::shared_ptr<memberConnection>> ended;
  std::vector<std::shared_ptr<playerChannel>> channels;
  {
    std::lock_guard lock(mu);
    for (auto& [id, c] : connections_) {
      if (!base::ascii::equalFold(c->tag, tag)) continue;
      c->revoked = true;
      ended.push_back(c);
    }
    // Sessions are found by their own tag, not through the connections, so one with connection 0
    // is told too.
    for (auto& [id, s] : sessions_) {
      if (base::ascii::equalFold(s.tag, tag)) channels.push_back(s.channel);
    }
  }
  for (const auto& ch : channels) ch->closeWithLine(kDisconnectLine, hold);
  for (const auto& c : ended) {
    if (c->finish) c->finish();
  }
  return ended.size();
}

void registry::stopAll(std::chrono::milliseconds hold) {
  std::vector<std::shared_ptr<memberConnection>> ended;
  std::vector<std::shared_ptr<playerChannel>> channels;
  {
    std::lock_guard lock(mu);
    // Set in the same step as the collecting: a session is either in sessions_ and told here, or
    // turned away by sessionStarted.
    stopping_ = true;
    for (auto& [id, c] : connections_) {
      c->revoked = true;
      ended.push_back(c);
    }
    for (auto& [id, s] : sessions_) channels.push_back(s.channel);
  }
  for (const auto& ch : channels) ch->closeWithLine(kStopLine, hold);
  for (const auto& c : ended) {
    if (c->finish) c->finish();
  }
}

bool registry::sessionStarted(const std::string& tag, uint64_t connection, std::shared_ptr<playerChannel> channel,
                            uint64_t* id, std::chrono::milliseconds hold) {
  {
    std::lock_guard lock(mu);
    if (!stopping_) {
      *id = nextId_++;
      playerSession& s = sessions_[*id];
      s.tag = tag;
      s.connection = connection;
      s.since = base::Time::now();
      s.channel = std::move(channel);
      ++changes_;
      return true;
    }
  }
  *id = 0;
  // The channel is moved from only on the path that returned, so it is still valid here.
  channel->closeWithLine(kStopLine, hold);
  return false;
}

void registry::sessionNamed(uint64_t id, const std::string& identity) {
  std::lock_guard lock(mu);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  it->second.identity = identity;
  ++changes_;
}

void registry::sessionDoor(uint64_t id, const std::string& door) {
  std::lock_guard lock(mu);
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return;
  it->second.door = door;
  ++changes_;
}

void registry::sessionEnded(uint64_t id) {
  std::lock_guard lock(mu);
  if (sessions_.erase(id) > 0) ++changes_;
}

bool registry::takePlace(const std::string& tag, long maxPerBBS) {
  std::lock_guard lock(mu);
  // A new tag starts at 0. With maxPerBBS 2 the third place is refused; 0 or less sets no limit,
  // yet places are still counted.
  long& count = live[tag];
  if (maxPerBBS > 0 && count >= maxPerBBS) return false;
  ++count;
  return true;
}

void registry::givePlace(const std::string& tag) {
  std::lock_guard lock(mu);
  auto it = live.find(tag);
  if (it != live.end()) --it->second;
}

long registry::places(const std::string& tag) {
  std::lock_guard lock(mu);
  auto it = live.find(tag);
  return it == live.end() ? 0 : it->second;
}

uint64_t registry::changes() {
  std::lock_guard lock(mu);
  return changes_;
}

registry::snapshot registry::now() {
  snapshot s;
  std::lock_guard lock(mu);
  s.changes = changes_;
  for (const auto& [id, c] : connections_) s.connections.push_back({c->tag, c->remoteAddress, c->since});
  for (const auto& [id, p] : sessions_) s.sessions.push_back({p.identity, p.tag, p.door, p.since});
  return s;
}

std::map<std::string, long> registry::playing() {
  std::map<std::string, long> doors;
  std::lock_guard lock(mu);
  for (const auto& [id, p] : sessions_) {
    // Door codes that differ only in case share one count.
    if (!p.door.empty()) ++doors[base::ascii::toLower(p.door)];
  }
  return doors;
}

}  // namespace hub::session
