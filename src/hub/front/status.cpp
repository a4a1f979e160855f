// The status file and the server's lock.
#include "src/hub/front/status.h"

#include <nlohmann/json.hpp>

#include "src/hub/store/records.h"
#include "src/os/os.h"

namespace hub::front {

// Turns a serverStatus into JSON text and back, and settles which files processes sharing a hub
// folder meet through. The watcher writes statusJSON's text to the status file, and parseStatus
// looks up the same keys, so a key renamed in one must be renamed in the other. A server that dies
// leaves its status file behind, so serverRuns goes by the lock that holdServeLock takes, not by
// that file.
std::string statusJSON(const serverStatus& status) {
  nlohmann::json j;
  j["pid"] = status.pid;
  j["started"] = status.started.rfc3339();
  j["connections"] = nlohmann::json::array();
  for (const auto& c : status.connections) {
    j["connections"].push_back({{"tag", c.tag}, {"from", c.from}, {"since", c.since.rfc3339()}});
  }
  j["players"] = nlohmann::json::array();
  for (const auto& p : status.players) {
    j["players"].push_back({{"id", p.id}, {"bbs", p.bbs}, {"door", p.door}, {"since", p.since.rfc3339()}});
  }
  j["penalised"] = nlohmann::json::array();
  for (const auto& p : status.penalised) {
    j["penalised"].push_back({{"source", p.source}, {"failures", p.failures}, {"until", p.until.rfc3339()}});
  }
  // Names and tags came from outside: bytes that are not UTF-8 are replaced rather than refused.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

base::Result<serverStatus> parseStatus(std::string_view text) {
  try {
    nlohmann::json j = nlohmann::json::parse(text);
    serverStatus s;
    // A string that is not RFC 3339 gives the zero time and the rest is still read; a value that
    // is no string throws, and the whole parse fails.
    auto time = [](const nlohmann::json& v) -> base::Time {
      base::Result<base::Time> t = base::Time::parseRFC3339(v.get<std::string>());
      return t.ok() ? *t : base::Time::zero();
    };
    s.pid = j.at("pid").get<long>();
    s.started = time(j.at("started"));
    for (const auto& c : j.at("connections")) {
      s.connections.push_back({c.at("tag").get<std::string>(), c.at("from").get<std::string>(), time(c.at("since"))});
    }
    for (const auto& p : j.at("players")) {
      s.players.push_back({p.at("id").get<std::string>(), p.at("bbs").get<std::string>(),
                           p.at("door").get<std::string>(), time(p.at("since"))});
    }
    if (j.contains("penalised")) {  // a server of an earlier version writes none
      for (const auto& p : j.at("penalised")) {
        s.penalised.push_back({p.at("source").get<std::string>(), p.at("failures").get<int>(), time(p.at("until"))});
      }
    }
    return s;
  } catch (const nlohmann::json::exception& e) {
    return base::Error(std::string("status.json: ") + e.what());
  }
}

// The hold lasts as long as the returned pointer, so a server must keep it until it ends.
base::Result<std::unique_ptr<store::platform::HeldLock>> holdServeLock(const store::Store& store) {
  return store::platform::tryLock(store.path(kServeLock));
}

base::Result<bool> serverRuns(const store::Store& store) {
  if (!os::exists(store.path(kServeLock))) return false;  // no server ever ran here
  base::Result<std::unique_ptr<store::platform::HeldLock>> held = store::platform::tryLock(store.path(kServeLock));
  if (!held.ok()) return held.error();
  return *held == nullptr;  // taken (and let go of at once) when no server holds it
}

// Upper case gives one file per tag however it was typed: "abc" and "ABC" both end in
// "disconnect-ABC". The watcher takes the tag from what follows the hyphen.
std::string disconnectRequestPath(const store::Store& store, const std::string& tag) {
  return store.path(std::string(kDisconnectRequest) + "-" + base::ascii::toUpper(tag));
}

std::string unblockRequestPath(const store::Store& store, const std::string& address) {
  std::string name = address;
  // Windows allows no ":" in a file name: "::1" becomes "unblock-__1", and the watcher turns each
  // "_" back into ":".
  for (char& c : name) {
    if (c == ':') c = '_';
  }
  return store.path(std::string(kUnblockRequest) + "-" + name);
}

}  // namespace hub::front
