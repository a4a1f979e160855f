// Small fixtures for the connector's tests: a temporary folder and a capture of the log.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "src/base/log.h"

namespace connector_test {

/// A fresh folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-connector-XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) path_ = made;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// Collects the log lines (without prefix) written while it exists.
class LogCapture {
 public:
  LogCapture() {
    base::setLogSink([this](std::string_view line) {
      {
        std::lock_guard lock(mu_);
        lines_.emplace_back(line);
      }
      cv_.notify_all();
    });
  }
  ~LogCapture() { base::setLogSink(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  /// How many lines are exactly line.
  int count(const std::string& line) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& l : lines_) n += l == line;
    return n;
  }
  /// How many lines start with prefix.
  int countPrefix(const std::string& prefix) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0;
    return n;
  }
  /// Waits until at least n lines start with prefix; false after limit.
  bool waitPrefix(const std::string& prefix, int n = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      int found = 0;
      for (const auto& l : lines_) found += l.rfind(prefix, 0) == 0;
      return found >= n;
    });
  }
  std::string all() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> lines_;
};

}  // namespace connector_test
