// Limits on SSH connections that have not logged in yet, as OpenSSH's MaxStartups and
// PerSourceMaxStartups set them: a flood of silent or slow connections, from one address or from
// many, must not use up the threads and open files that member BBSes need to log in.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace hub::front {

/// How many connections may wait in their handshake (version, key exchange, login) at once.
struct preauthLimits {
  int perSource = 5;  ///< from one address; the next is refused
  int start = 10;     ///< in all: from here on new ones are dropped at random...
  int rate = 30;      ///< ...with this chance in percent at start, rising to 100 at full
  int full = 100;     ///< in all: from here on every new one is refused

  /// The limits for a process that may hold openFiles open files at once: each waiting handshake
  /// holds up to about 8 (its socket, the event loop's wake-up, the store's files during login), and
  /// the rest is left for logged-in BBSes, their players and the doors.
  static preauthLimits forOpenFiles(size_t openFiles);
};

/// Counts the connections in their handshake, in all and per source address, and decides on each
/// new one. Refusals are logged at most once a minute, with their count. Thread-safe.
class preauthGate {
 public:
  using Clock = std::chrono::steady_clock;

  /// One admitted connection's place; given back when it logs in or ends (whichever comes first).
  class ticket {
   public:
    ticket() = default;
    ~ticket() { release(); }
    ticket(ticket&& o) noexcept : gate_(o.gate_), source_(std::move(o.source_)) { o.gate_ = nullptr; }
    ticket& operator=(ticket&& o) noexcept;
    ticket(const ticket&) = delete;
    ticket& operator=(const ticket&) = delete;
    /// Gives the place back; later calls do nothing.
    void release();

   private:
    friend class preauthGate;
    ticket(preauthGate* gate, std::string source) : gate_(gate), source_(std::move(source)) {}
    preauthGate* gate_ = nullptr;
    std::string source_;
  };

  /// random gives a whole number in [0, 100) for the early drop; now the time (both for tests).
  explicit preauthGate(preauthLimits limits, std::function<int()> random = {},
                       std::function<Clock::time_point()> now = {});

  /// A new connection from remoteAddress ("ip:port" or "[ip]:port"): its ticket, or false when it is
  /// refused (the caller closes it at once, without reading). A member BBS's known address is
  /// counted but never refused, also not by the random early drop.
  bool admit(const std::string& remoteAddress, ticket& out, bool known = false);
  /// Logs the refusals not logged yet (the once-a-minute line, at once: the stop).
  void flush();

  /// Connections in their handshake now: in all, and from remoteAddress's host.
  int waiting() const;
  int waitingFrom(const std::string& remoteAddress) const;
  const preauthLimits& limits() const { return limits_; }

 private:
  void give(const std::string& source);
  void noteRefusal();  // with mu_ held
  void logRefusals(Clock::time_point now);  // with mu_ held

  const preauthLimits limits_;
  std::function<int()> random_;
  std::function<Clock::time_point()> now_;
  mutable std::mutex mu_;
  int total_ = 0;                        // guarded by mu_
  std::map<std::string, int> perSource_;  // guarded by mu_: hosts with a connection waiting
  long refused_ = 0;                     // guarded by mu_: refusals not yet logged
  bool logged_ = false;                  // guarded by mu_: a refusal line was written...
  Clock::time_point lastLog_{};          // guarded by mu_: ...at this time
};

/// The host part of "ip:port" or "[ip]:port", without brackets.
std::string sourceHost(const std::string& remoteAddress);

}  // namespace hub::front
