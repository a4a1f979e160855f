// The admissions that do the costly work (bcrypt, the door-BBS account program) at once across
// the hub, and whose turn is next: BBSes take turns, so that a
// burst of new players from one BBS waits behind itself while other BBSes' players get in.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>

namespace hub::session {

class admissionQueue {
 public:
  /// slots: how many admissions may do their work at once.
  explicit admissionQueue(size_t slots) : free_(slots) {}
  admissionQueue(const admissionQueue&) = delete;
  admissionQueue& operator=(const admissionQueue&) = delete;

  /// A slot, held until it goes.
  class turn {
   public:
    explicit turn(admissionQueue& q) : q_(&q) {}
    ~turn() {
      if (q_ != nullptr) q_->release();
    }
    turn(turn&& other) noexcept : q_(other.q_) { other.q_ = nullptr; }
    turn(const turn&) = delete;
    turn& operator=(const turn&) = delete;
    turn& operator=(turn&&) = delete;

   private:
    admissionQueue* q_;
  };

  /// Waits for a slot for an admission of the BBS tag. A free slot goes at once when nobody
  /// waits; otherwise slots go to the waiting BBSes in turn, each BBS's admissions in their order.
  turn take(const std::string& tag);

  /// Admissions waiting for a slot now.
  size_t waiting() const;

 private:
  struct waiter {
    std::condition_variable granted;
    bool done = false;  // guarded by mu_
  };
  void release();

  mutable std::mutex mu_;
  size_t free_;                                        // guarded by mu_
  std::map<std::string, std::deque<waiter*>> queues_;  // per tag, in order of arrival; guarded by mu_
  std::deque<std::string> rotation_;                   // tags with waiters, next first; guarded by mu_
  size_t waiting_ = 0;                                 // guarded by mu_
};

}  // namespace hub::session
