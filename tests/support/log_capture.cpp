/*
 * Installs itself as the log's sink and keeps a copy of each line, which tests then count or wait
 * for. One mutex guards the lines, and the sink wakes waiting threads after adding one. The mutex
 * is not recursive, so countIf() takes no lock itself: the counting methods lock before calling
 * it, and the waits call it from a condition that runs with the lock held.
 */
#include "tests/support/log_capture.h"

#include "src/base/log.h"

namespace test_support {

LogCapture::LogCapture() {
  base::setLogSink([this](std::string_view line) {
    {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    }
    cv_.notify_all();
  });
}

LogCapture::~LogCapture() { base::setLogSink(nullptr); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(mu_);
  return lines_;
}

std::string LogCapture::all() const {
  std::lock_guard lock(mu_);
  std::string out;
  for (const std::string& l : lines_) out += l + "\n";
  return out;
}

int LogCapture::countIf(const std::function<bool(const std::string&)>& match) const {
  int n = 0;
  for (const std::string& l : lines_) n += match(l);
  return n;
}

int LogCapture::count(const std::string& line) const {
  std::lock_guard lock(mu_);
  return countIf([&](const std::string& l) { return l == line; });
}

// Searching backwards from position 0 can match only at the start, so the rest of the line is
// never scanned.
int LogCapture::countPrefix(const std::string& prefix) const {
  std::lock_guard lock(mu_);
  return countIf([&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

int LogCapture::countContaining(const std::string& text) const {
  std::lock_guard lock(mu_);
  return countIf([&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// The condition is tested before the first sleep, so lines logged earlier count too.
bool LogCapture::waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, done);
}

bool LogCapture::waitFor(const std::string& line, std::chrono::milliseconds limit) const {
  return waitUntil([&] { return countIf([&](const std::string& l) { return l == line; }) > 0; }, limit);
}

bool LogCapture::waitForPrefix(const std::string& prefix, int n, std::chrono::milliseconds limit) const {
  return waitUntil([&] { return countIf([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }) >= n; }, limit);
}

}  // namespace test_support
