// A time limit for a blocking call in a test: after the limit the watchdog runs an action (such as
// closing the stream the call waits on), so a faulty peer fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace test_support {

class Watchdog {
 public:
  /// Runs onTimeout on the watchdog's own thread once limit has passed, unless cancelled first.
  Watchdog(std::chrono::milliseconds limit, std::function<void()> onTimeout);
  /// Cancels and joins.
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  /// Stops the watchdog; the action has run or never will once this returns.
  void cancel();
  /// True when the action ran.
  bool fired() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool cancelled_ = false;
  bool fired_ = false;
  std::thread thread_;
};

}  // namespace test_support
