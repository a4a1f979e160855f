#include "src/hub/front/watcher.h"

#include <filesystem>
#include <functional>
#include <system_error>
#include <vector>

#include "src/base/log.h"
#include "src/hub/front/status.h"
#include "src/os/os.h"

namespace hub::front {

watcher::watcher(session::server& srv, std::unique_ptr<store::platform::HeldLock> serveLock)
    : srv_(srv), serveLock_(std::move(serveLock)), started_(base::Time::now()), page_(srv.store, srv.timing.page) {
  if (!serveLock_) return;
  // Requests left from before this server started (a command that gave up) are not for it.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(srv_.store.Dir), ec)) {
    std::u8string name = entry.path().filename().u8string();
    if (std::string(name.begin(), name.end()).rfind(std::string(kDisconnectRequest) + "-", 0) == 0) {
      std::filesystem::remove(entry.path(), ec);
    }
  }
}

watcher::~watcher() {
  if (serveLock_ && hub_) page_.stopped(*hub_);
  if (serveLock_ && everWritten_) {
    std::error_code ec;
    std::filesystem::remove(std::filesystem::u8path(srv_.store.path(kStatusFile)), ec);
  }
}

void watcher::run() {
  for (;;) {
    look();
    std::unique_lock lock(mu_);
    if (cv_.wait_for(lock, srv_.timing.watch, [&] { return stopped_; })) break;
  }
}

void watcher::stop() {
  {
    std::lock_guard lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
}

void watcher::look() {
  // hub.json: acted on only when its bytes changed (the store's reading number tells); an
  // unreadable or broken file leaves the last good reading in force (the sessions refuse players
  // meanwhile, with their own log line).
  uint64_t reading = 0;
  base::Result<store::Hub> hub = srv_.store.LoadHub(&reading);
  if (hub.ok() && (!hub_ || reading != hubReading_)) {
    hubReading_ = reading;
    // A BBS given a new password (bbs passwd) or enabled again: its address's failures are
    // forgiven, so that its connector, set right, is let in at once.
    if (hub_ && penalties_ != nullptr) {
      for (const store::BBS& now : hub->BBSes) {
        const store::BBS* before = hub_->FindBBS(now.Tag);
        if (before != nullptr && ((now.Enabled && !before->Enabled) || now.PasswordHash != before->PasswordHash)) {
          penalties_->forgive(now.Tag);
        }
      }
    }
    hub_ = std::make_unique<store::Hub>(std::move(*hub));
  }
  // Every look, not only after a change of hub.json: a connection that logged in against the
  // reading before a change is compared with the change too.
  if (hub_) srv_.registry.revoke(*hub_);
  if (also_) also_();
  if (!serveLock_) return;
  takeRequests();
  takeUnblockRequests();
  writeStatus();
  if (hub_) page_.update(*hub_, [this] { return snapshot(); });
}

namespace {

// Takes every request file of the hub folder named prefix + "-" + what: take(what) acts on it, then
// the file goes (the command that left it waits for that) and take's line is logged, so that the
// line in the log means the request is done.
void takeRequestFiles(const std::string& dir, const std::string& prefix,
                      const std::function<std::string(const std::string& what)>& take) {
  const std::string start = prefix + "-";
  std::error_code ec;
  std::vector<std::filesystem::path> requests;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::u8path(dir), ec)) {
    std::u8string name = entry.path().filename().u8string();
    if (std::string(name.begin(), name.end()).rfind(start, 0) == 0) requests.push_back(entry.path());
  }
  for (const auto& path : requests) {
    std::u8string name = path.filename().u8string();
    std::string line = take(std::string(name.begin(), name.end()).substr(start.size()));
    std::filesystem::remove(path, ec);
    base::logLine(line);
  }
}

}  // namespace

void watcher::takeUnblockRequests() {
  if (penalties_ == nullptr) return;
  takeRequestFiles(srv_.store.Dir, kUnblockRequest, [&](std::string address) {
    for (char& c : address) {
      if (c == '_') c = ':';  // IPv6 addresses are written with "_" for ":" (a file name on Windows)
    }
    bool was = penalties_->lift(address);
    return fmt::format("Penalty for {} lifted by the operator{}", address, was ? "" : " (there was none)");
  });
}

void watcher::takeRequests() {
  takeRequestFiles(srv_.store.Dir, kDisconnectRequest, [&](const std::string& tag) {
    size_t ended = srv_.registry.disconnectBBS(tag, srv_.timing.refusal);
    return fmt::format("BBS {} disconnected by the operator ({} connections)", tag, ended);
  });
}

serverStatus watcher::snapshot(uint64_t* changes) {
  serverStatus status;
  if (penalties_ != nullptr) {
    for (const sourcePenalties::penalised& p : penalties_->list()) {
      base::Time until = base::Time::now();
      until.nanos = 0;
      until.unixSeconds += p.left.count();
      status.penalised.push_back({p.source, p.failures, until});
    }
  }
  session::registry::snapshot now = srv_.registry.now();
  if (changes != nullptr) *changes = now.changes;
  for (const auto& c : now.connections) status.connections.push_back({c.tag, c.remoteAddress, c.since});
  for (const auto& s : now.sessions) {
    if (!s.identity.empty()) status.players.push_back({s.identity, s.tag, s.door, s.since});
  }
  status.pid = os::processId();
  status.started = started_;
  return status;
}

void watcher::writeStatus() {
  std::vector<std::string> penalised;  // the sources under penalty now: a change is a change of status
  if (penalties_ != nullptr) {
    for (const sourcePenalties::penalised& p : penalties_->list()) penalised.push_back(p.source);
  }
  if (everWritten_ && !retry_ && srv_.registry.changes() == written_ && penalised == penalised_) return;
  serverStatus status = snapshot(&written_);
  penalised_ = std::move(penalised);
  if (base::Error err = store::replaceHubFile(srv_.store.path(kStatusFile), statusJSON(status))) {
    if (!retry_) base::log("{}: {}", kStatusFile, err.message());  // once, not at every look
    retry_ = true;
    return;
  }
  retry_ = false;
  everWritten_ = true;
}

}  // namespace hub::front
