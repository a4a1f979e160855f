// A stand-in for the SSH connection to the hub, so that the tunnel's rules can be tested without SSH.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/connector/tunnel.h"
#include "tests/support/streams.h"

namespace connector_test {

/// A plain stream as a hub channel: it carries no socket itself, so a relay copies its bytes.
class PlainHubChannel : public connector::hubChannel {
 public:
  explicit PlainHubChannel(std::shared_ptr<base::Stream> s) : s_(std::move(s)) {}
  base::Result<size_t> read(char* buf, size_t len) override { return s_->read(buf, len); }
  base::Error write(std::string_view data) override { return s_->write(data); }
  base::Error closeWrite() override { return s_->closeWrite(); }
  void close() override { s_->close(); }
  void setReadDeadline(Deadline deadline) override { s_->setReadDeadline(deadline); }
  bool carry(net::TcpConn&) override { return false; }

 private:
  std::shared_ptr<base::Stream> s_;
};

/// One fake hub connection. Channels are socket pairs; the hub's ends are kept in hubEnds.
class FakeConnection : public connector::hubConnection {
 public:
  explicit FakeConnection(int id) : id(id) {}

  // Counts the open, waits for openTime, and only then takes the lock and decides the outcome. A
  // closed connection comes first, then failOpens, then refuseOpens, so with both counters at 1
  // the first open fails plainly and the second carries the kind refused.
  base::Result<std::shared_ptr<connector::hubChannel>> openDirectTcpip(const std::string& host, int port,
                                                                       const std::string& origHost,
                                                                       int origPort) override {
    int now = ++opensUnderWay;
    // Raises the maximum without a lock. When the exchange fails, seen holds the newer value: with
    // now 3 and seen 1, another thread's 2 leads to a retry, while its 4 ends the loop.
    for (int seen = maxOpensUnderWay.load(); now > seen && !maxOpensUnderWay.compare_exchange_weak(seen, now);) {
    }
    // Sleeps without mu_, so other opens can overlap with this one and the connection can be
    // closed meanwhile; the check of closed_ below catches that.
    if (openTime.count() > 0) std::this_thread::sleep_for(openTime);
    --opensUnderWay;
    std::lock_guard lock(mu_);
    // Recorded before the outcome is known, so openCalls also lists opens that fail, while hubEnds
    // grows only with those that succeed.
    opens.push_back(host + " " + std::to_string(port) + " " + origHost + " " + std::to_string(origPort));
    if (closed_) return base::Error("ssh: connection closed");
    if (failOpens > 0) {
      --failOpens;
      return base::Error("ssh: channel open refused by hub " + std::to_string(id));
    }
    if (refuseOpens > 0) {
      --refuseOpens;
      return base::Error("ssh: Channel opening failure: channel 7 error (1) ", base::ErrorKind::refused);
    }
    test_support::StreamPair pair = test_support::streamPair();
    hubEnds.push_back(std::shared_ptr<net::TcpConn>(std::move(pair.b)));
    return std::shared_ptr<connector::hubChannel>(
        std::make_shared<PlainHubChannel>(std::shared_ptr<base::Stream>(std::move(pair.a))));
  }

  // Answers at once unless frozen, which is read only once: clearing it does not release a call
  // that is already waiting. Such a call ends at the timeout or when the connection closes, with a
  // different error for each.
  base::Error keepalive(std::chrono::milliseconds timeout) override {
    keepalives++;
    std::unique_lock lock(mu_);
    if (closed_) return base::Error("ssh: connection closed");
    if (!frozen) return base::Error();  // an answer, accepting or declining
    if (cv_.wait_for(lock, timeout, [&] { return closed_; })) return base::Error("ssh: connection closed");
    return base::Error("keepalive: no answer from the hub");
  }

  // nullopt means that the connection was still open after timeout; otherwise the result is the
  // reason it ended, at once if it has already ended.
  std::optional<base::Error> waitFor(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return closed_; })) return std::nullopt;
    return endError_;
  }

  // Goes through end, so a reason the hub gave earlier is kept.
  void close() override { end(base::Error("ssh: connection closed by this side")); }

  /// The hub ends the connection with err (the first reason sticks).
  void end(base::Error err) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      endError_ = std::move(err);
      // Done under the same lock that guards closed_: an open either stored its end before this
      // and has it closed here, or finds closed_ set and fails. No channel outlives the
      // connection.
      for (auto& c : hubEnds) c->close();
    }
    // Wakes all waiters, as keepalive and waitFor may be waiting at the same time.
    cv_.notify_all();
  }

  bool isClosed() {
    std::lock_guard lock(mu_);
    return closed_;
  }
  std::vector<std::string> openCalls() {
    std::lock_guard lock(mu_);
    return opens;
  }
  // Gives null while there is no such channel yet, so a test can ask repeatedly until it appears.
  std::shared_ptr<net::TcpConn> hubEnd(size_t i) {
    std::lock_guard lock(mu_);
    return i < hubEnds.size() ? hubEnds[i] : nullptr;
  }
  size_t channelCount() {
    std::lock_guard lock(mu_);
    return hubEnds.size();
  }

  const int id;
  std::atomic<int> keepalives{0};
  std::atomic<bool> frozen{false};  ///< keepalives get no answer
  int failOpens = 0;                ///< so many channel opens fail (guarded by mu_)
  void setFailOpens(int n) {
    std::lock_guard lock(mu_);
    failOpens = n;
  }
  int refuseOpens = 0;              ///< so many channel opens the hub refuses (guarded by mu_)
  void setRefuseOpens(int n) {
    std::lock_guard lock(mu_);
    refuseOpens = n;
  }
  std::chrono::milliseconds openTime{0};  ///< how long each open takes; set before the opens
  std::atomic<int> opensUnderWay{0};
  std::atomic<int> maxOpensUnderWay{0};   ///< the most opens under way at once

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool closed_ = false;
  base::Error endError_;
  std::vector<std::string> opens;
  std::vector<std::shared_ptr<net::TcpConn>> hubEnds;
};

/// Makes FakeConnections: counts attempts, can fail some, presents a host key to the check.
class FakeHub {
 public:
  // The returned function keeps a pointer to this object, so the FakeHub must outlive whoever
  // holds the function.
  connector::hubConnector connector() {
    return [this](const connector::hubLogin& login) -> base::Result<std::shared_ptr<connector::hubConnection>> {
      int now = ++inFlight_;
      int seen = maxInFlight_.load();
      while (now > seen && !maxInFlight_.compare_exchange_weak(seen, now)) {
      }
      // Outside the lock, so that attempts started together really overlap and maxInFlight can
      // show it.
      std::this_thread::sleep_for(attemptTime);
      --inFlight_;
      std::lock_guard lock(mu_);
      lastLogin_ = login;
      ++attempts_;
      // Decided before the host key is presented, so a failed attempt never reaches checkHostKey.
      // It still counts in attempts and updates lastLogin.
      if (failAttempts_ > 0) {
        --failAttempts_;
        return base::Error("dial tcp: connection refused");
      }
      if (login.checkHostKey) {
        // The check runs while mu_ is held, so it must not call this hub's locking methods such as
        // attempts(): the mutex is not recursive and the call would hang.
        if (base::Error err = login.checkHostKey(key); err) return base::Error("ssh: handshake failed: " + err.message());
      }
      // Ids start at 1 but conn() counts from 0, so conn(0) has id 1. Failed attempts and rejected
      // keys use up no id.
      auto conn = std::make_shared<FakeConnection>(static_cast<int>(conns_.size()) + 1);
      // The number is copied, not used up: with 2 set, each new connection fails its own first two
      // opens.
      conn->setFailOpens(failOpensOnNew_);
      conns_.push_back(conn);
      return std::shared_ptr<connector::hubConnection>(conn);
    };
  }

  void failAttempts(int n) {
    std::lock_guard lock(mu_);
    failAttempts_ = n;
  }
  void failOpensOnNewConnections(int n) {
    std::lock_guard lock(mu_);
    failOpensOnNew_ = n;
  }
  int attempts() {
    std::lock_guard lock(mu_);
    return attempts_;
  }
  std::shared_ptr<FakeConnection> conn(size_t i) {
    std::lock_guard lock(mu_);
    return i < conns_.size() ? conns_[i] : nullptr;
  }
  size_t connCount() {
    std::lock_guard lock(mu_);
    return conns_.size();
  }
  connector::hubLogin lastLogin() {
    std::lock_guard lock(mu_);
    return lastLogin_;
  }
  int maxInFlight() const { return maxInFlight_.load(); }

  // Read without the lock, so set it before the first attempt.
  std::chrono::milliseconds attemptTime{0};
  connector::hostKey key{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIEhlbGxvSHViS2V5SGVsbG9IdWJLZXlIZWxsb0h1Ykt5",
                         "SHA256:fakehubkey"};

 private:
  std::mutex mu_;
  int attempts_ = 0;
  int failAttempts_ = 0;
  int failOpensOnNew_ = 0;
  connector::hubLogin lastLogin_;
  std::vector<std::shared_ptr<FakeConnection>> conns_;
  std::atomic<int> inFlight_{0};
  std::atomic<int> maxInFlight_{0};
};

}  // namespace connector_test
