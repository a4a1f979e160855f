// The log lines (without their time prefix) written while a LogCapture lives, for tests that check
// what a part logs. One capture at a time: it takes the log's sink and gives it back at the end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace test_support {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /// Every line so far, in order.
  std::vector<std::string> lines() const;
  /// Every line so far, each ended by a line feed: for failure messages.
  std::string all() const;

  /// How many lines are exactly line / begin with prefix / hold text anywhere.
  int count(const std::string& line) const;
  int countPrefix(const std::string& prefix) const;
  int countContaining(const std::string& text) const;
  /// Whether some line is exactly line / begins with prefix.
  bool has(const std::string& line) const { return count(line) > 0; }
  bool hasPrefix(const std::string& prefix) const { return countPrefix(prefix) > 0; }

  /// Waits until some line is exactly line; false after limit.
  bool waitFor(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  /// Waits until at least n lines begin with prefix; false after limit.
  bool waitForPrefix(const std::string& prefix, int n = 1,
                     std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

 private:
  int countIf(const std::function<bool(const std::string&)>& match) const;  // with mu_ held
  bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) const;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lines_;  // guarded by mu_
};

}  // namespace test_support
