/*
 * One thread waits for the limit or a cancel, whichever comes first; mu_ guards both flags.
 */
#include "tests/support/watchdog.h"

namespace test_support {

Watchdog::Watchdog(std::chrono::milliseconds limit, std::function<void()> onTimeout) {
  thread_ = std::thread([this, limit, action = std::move(onTimeout)] {
    std::unique_lock<std::mutex> lock(mu_);
    if (cv_.wait_for(lock, limit, [this] { return cancelled_; })) return;
    fired_ = true;
    // Unlocked first, so the action may call fired(), which takes mu_ itself.
    lock.unlock();
    if (action) action();
  });
}

Watchdog::~Watchdog() { cancel(); }

void Watchdog::cancel() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    cancelled_ = true;
  }
  cv_.notify_all();
  // No longer joinable after an earlier cancel(), so the destructor may follow one.
  if (thread_.joinable()) thread_.join();
}

bool Watchdog::fired() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fired_;
}

}  // namespace test_support
