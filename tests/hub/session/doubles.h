// Test doubles for the player session beside those in tests/support: a fake door-BBS account
// program whose hanging runs leave a grandchild behind (to show that the time limit reaches the
// whole process group), and a log capture.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/base/log.h"

namespace session_test {

inline void writeFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  ::chmod(path.c_str(), mode);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// Captures log lines (without prefix) while it lives.
class LogCapture {
 public:
  LogCapture() {
    base::setLogSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { base::setLogSink({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  bool has(const std::string& line) const {
    std::lock_guard lock(mu_);
    for (const std::string& l : lines_) {
      if (l == line) return true;
    }
    return false;
  }
  bool hasPrefix(const std::string& prefix) const {
    std::lock_guard lock(mu_);
    for (const std::string& l : lines_) {
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  /// Waits up to limit for a line equal to line.
  bool waitFor(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    return waitUntil([&] { return has(line); }, limit);
  }
  /// Waits up to limit for a line that begins with prefix.
  bool waitForPrefix(const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    return waitUntil([&] { return hasPrefix(prefix); }, limit);
  }
  static bool waitUntil(const std::function<bool()>& test, std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (test()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return test();
  }
  std::string dump() const {
    std::string out;
    for (const std::string& l : lines()) out += l + "\n";
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

/// A fake door-BBS account program: a shell script that records each call's arguments and standard
/// input in a folder of its own (call.1/, call.2/, ...), then prints out.N or out, hangs (with a
/// grandchild) when told, and exits with the status in "status".
class FakeProgram {
 public:
  FakeProgram(const std::string& dir, const std::string& name) : dir_(dir + "/" + name + ".d"), path_(dir + "/" + name) {
    std::filesystem::create_directories(dir_);
    writeFile(path_,
              "#!/bin/sh\n"
              "d='" + dir_ + "'\n"
              "n=1\n"
              "while ! mkdir \"$d/call.$n\" 2>/dev/null; do n=$((n+1)); done\n"
              "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$d/call.$n/args\"\n"
              "cat > \"$d/call.$n/stdin\"\n"
              "if [ -f \"$d/hang\" ]; then echo hanging; sleep 30 & echo $! > \"$d/grandchild\"; wait; fi\n"
              "if [ -f \"$d/out.$n\" ]; then cat \"$d/out.$n\"; elif [ -f \"$d/out\" ]; then cat \"$d/out\"; fi\n"
              "exit \"$(cat \"$d/status\" 2>/dev/null || echo 0)\"\n",
              0755);
  }

  const std::string& path() const { return path_; }
  /// What every call prints (out.N for call N only, when given).
  void print(const std::string& text, int call = 0) {
    writeFile(dir_ + (call ? "/out." + std::to_string(call) : "/out"), text);
  }
  void exitStatus(int status) { writeFile(dir_ + "/status", std::to_string(status) + "\n"); }
  void hang() { writeFile(dir_ + "/hang", ""); }

  int calls() const {
    int n = 0;
    while (std::filesystem::exists(dir_ + "/call." + std::to_string(n + 1))) ++n;
    return n;
  }
  std::vector<std::string> args(int call) const {
    std::string raw = readFile(dir_ + "/call." + std::to_string(call) + "/args");
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = raw.find('\0', start)) != std::string::npos; start = end + 1) {
      out.push_back(raw.substr(start, end - start));
    }
    return out;
  }
  std::string stdinText(int call) const { return readFile(dir_ + "/call." + std::to_string(call) + "/stdin"); }
  /// The pid of the grandchild a hanging call started, or 0.
  pid_t grandchild() const { return static_cast<pid_t>(std::atoi(readFile(dir_ + "/grandchild").c_str())); }

 private:
  std::string dir_;
  std::string path_;
};

/// True while a process with this pid exists and is not a zombie.
inline bool processRunning(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

}  // namespace session_test
