// Waiting in tests for a condition that another thread or process brings about, instead of
// sleeping a fixed time and hoping it happened.
#pragma once

#include <chrono>
#include <functional>

namespace test_support {

/// Checks done every millisecond until it holds; false when it still does not after limit.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace test_support
