// Penalties for failed logins, per source, as OpenSSH's PerSourcePenalties: a source whose logins
// fail (a wrong password, an unknown user, a handshake that never logs in) is refused at once,
// before anything is read, for a while that grows with its failures, so that a spray of wrong
// passwords from many addresses cannot hold the handshake slots that member BBSes need. One
// mistyped password costs nothing: a penalty starts once `start` of it has built up (three quick
// failures), and what has built up drains away as time passes (a failure's worth in 30 s).
//
// The addresses from which a member BBS logged in lately are known: they are never refused before
// the SSH user is read, and their failures count per address and user, so that one BBS's stale
// password cannot lock out the other BBSes behind the same address (a NAT).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace hub::front {

struct penaltyRules {
  std::chrono::seconds perFailure{5};  ///< what one failure adds
  std::chrono::seconds start{15};      ///< a penalty starts once about this much has built up
  std::chrono::seconds drain{30};      ///< one failure's worth drains away in this time
  std::chrono::seconds cap{600};       ///< the longest penalty
  size_t maxSources = 65'536;          ///< sources kept; beyond it the oldest go first
  int ipv6Prefix = 128;                ///< IPv6 sources count per prefix of this many bits
  std::chrono::hours knownFor{24 * 7};  ///< how long a member BBS's address stays known after its login
  /// Never penalised: the hub's own machine (a member BBS beside the hub, the operator's tests).
  std::vector<std::string> exempt{"127.0.0.1", "::1"};
};

class sourcePenalties {
 public:
  using Clock = std::chrono::steady_clock;

  /// One source under penalty, for `who`.
  struct penalised {
    std::string source;  ///< the address (or IPv6 prefix), with " as \"user\"" for a known address
    int failures = 0;    ///< the failures that made the penalty
    std::chrono::seconds left{0};
  };

  explicit sourcePenalties(penaltyRules rules = {}, std::function<Clock::time_point()> now = {});

  /// Whether a new connection from host is refused at once. A known address never is. A refusal
  /// is counted for takeRefused().
  bool refuses(const std::string& host);
  /// Whether a login of user from host is refused without looking at its password: a known
  /// address whose user is under penalty. Counted as a refusal too.
  bool refusesLogin(const std::string& host, const std::string& user);
  /// A failed login of user from host (user empty: a handshake that ended without a login).
  /// When it starts a penalty, the log line that says so (else empty).
  std::string failed(const std::string& host, const std::string& user);
  /// The member BBS tag logged in from host: the address is known from now on, for that user.
  void loggedIn(const std::string& host, const std::string& tag);
  /// Whether host is a known member BBS address.
  bool known(const std::string& host);
  /// The addresses from which a BBS logged in, and when (for keeping them across a restart).
  void remember(const std::string& host, const std::string& tag, std::chrono::system_clock::time_point when);
  /// Every known address with its BBS and time of login, newest first.
  std::vector<std::pair<std::string, std::string>> knownAddresses() const;

  /// Lifts every penalty of tag's last address (a new password, the BBS enabled again).
  void forgive(const std::string& tag);
  /// Bumped at every change of the known addresses (for keeping them across a restart).
  uint64_t knownChanges() const;

  /// Lifts every penalty of host (and of its users). Whether there was one.
  bool lift(const std::string& host);
  /// The sources under penalty now.
  std::vector<penalised> list();
  /// The refusals since the last call.
  long takeRefused();

  /// The key that host counts under (an IPv6 address cut to the prefix).
  std::string sourceKey(const std::string& host) const;

 private:
  struct entry {
    double built = 0;             // seconds built up, draining one per second
    Clock::time_point updated{};  // when built was last brought up to date
    Clock::time_point until{};    // refused until then
    int failures = 0;             // since the last penalty
    int made = 0;                 // the failures that made the penalty now in force
    int penalties = 0;            // penalties so far: each is longer than the one before
    std::list<std::string>::iterator age;  // its place in order_
  };
  struct knownAddress {
    std::string tag;
    std::chrono::system_clock::time_point since;
  };

  entry& find(const std::string& key, Clock::time_point now);  // with mu_ held
  bool active(const std::string& key, Clock::time_point now);  // with mu_ held
  bool knownLocked(const std::string& key) const;              // with mu_ held
  bool exempt(const std::string& key) const;

  const penaltyRules rules_;
  std::function<Clock::time_point()> now_;
  mutable std::mutex mu_;
  std::map<std::string, entry> entries_;            // guarded by mu_
  std::list<std::string> order_;                    // guarded by mu_: keys, oldest first
  std::map<std::string, knownAddress> knownHosts_;  // guarded by mu_: by source key
  long refused_ = 0;                                // guarded by mu_
  uint64_t knownChanges_ = 0;                       // guarded by mu_
};

}  // namespace hub::front
