// The server's one watcher thread: every timing.watch it looks at hub.json's bytes and, when they
// changed, compares every live connection with it (revocation: a BBS disabled, removed or given a
// new password); it takes the disconnect requests that `bbs disconnect` leaves in the hub folder;
// it writes the status file when connections or sessions changed (at most once per look); and it
// keeps the status web page current when the settings name one (page_file.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "src/hub/front/penalties.h"
#include "src/hub/front/page_file.h"
#include "src/hub/front/status.h"
#include "src/hub/session/server.h"
#include "src/hub/store/platform.h"

namespace hub::front {

class watcher {
 public:
  /// serveLock: the server's hold on serve.lock; without it (another server holds it) the watcher
  /// leaves the status file and the disconnect requests to that server.
  watcher(session::server& srv, std::unique_ptr<store::platform::HeldLock> serveLock);
  /// Removes the status file when it was this server's, and writes the status page (when set) as
  /// that of a hub that is not running.
  ~watcher();
  watcher(const watcher&) = delete;
  watcher& operator=(const watcher&) = delete;

  /// Looks until stop(), then writes the status a last time.
  void run();
  /// Ends run() (any thread).
  void stop();
  /// One look (run() does this every timing.watch).
  void look();
  /// What each look does besides (set before run()).
  void everyLook(std::function<void()> also) { also_ = std::move(also); }
  /// The server's penalties for failed logins (set before run()): the status file lists the
  /// sources under penalty, the requests of `unblock` lift them, and a BBS given a new password or
  /// enabled again has its address's failures forgiven.
  void usePenalties(sourcePenalties* penalties) { penalties_ = penalties; }

 private:
  void writeStatus();
  void takeRequests();
  void takeUnblockRequests();
  /// The connections and players now, as the status file shows them; *changes, when given, gets
  /// the registry's changes() of the same moment.
  serverStatus snapshot(uint64_t* changes = nullptr);

  session::server& srv_;
  std::unique_ptr<store::platform::HeldLock> serveLock_;
  uint64_t hubReading_ = 0;          ///< the store's reading number of hub_
  std::unique_ptr<store::Hub> hub_;  ///< hub.json as last parsed
  uint64_t written_ = 0;             ///< the registry's changes() in the status file
  bool everWritten_ = false;
  bool retry_ = false;               ///< the last write failed: write at the next look
  base::Time started_;
  std::function<void()> also_;
  sourcePenalties* penalties_ = nullptr;
  std::vector<std::string> penalised_;  ///< the sources under penalty in the status file
  pageWriter page_;                ///< the status web page

  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;           ///< guarded by mu_
};

}  // namespace hub::front
