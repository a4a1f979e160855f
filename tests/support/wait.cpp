/*
 * Polls a condition on the caller's thread until a steady-clock deadline.
 */
#include "tests/support/wait.h"

#include <thread>

namespace test_support {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // Checked before the time, so even a zero limit gives it one try.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace test_support
