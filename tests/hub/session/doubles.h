// Test doubles for the player session: a door BBS (an RLogin server that records each start-up
// message and then runs a scripted door), fake door-BBS account programs (shell scripts that record
// their arguments and standard input and print what the test asks), a temporary hub folder, and a
// log capture.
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
#include "src/net/tcp.h"
#include "src/rlogin/handshake.h"

namespace session_test {

/// A folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvel-session-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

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
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (has(line)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return has(line);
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

/// A door BBS: an RLogin server on 127.0.0.1 that records each start-up message and answers it.
class DoorBBS {
 public:
  enum class Mode {
    echo,     ///< accept, write "Welcome to <terminal>\r\n", echo everything; a Ctrl-D ends the door
    banner,   ///< accept, write the banner, close at once
    refuse,   ///< answer with refuseByte, then close
    silent,   ///< never answer; hold the connection until the hub closes it
  };

  DoorBBS() {
    auto l = net::TcpListener::listen("127.0.0.1:0");
    if (!l.ok()) {
      ADD_FAILURE() << l.error().message();
      return;
    }
    listener_ = std::move(l.value());
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~DoorBBS() {
    listener_->close();
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (auto& c : conns_) c->close();
    }
    for (std::thread& t : workers_) t.join();
  }
  DoorBBS(const DoorBBS&) = delete;
  DoorBBS& operator=(const DoorBBS&) = delete;

  std::string address() const { return listener_->address(); }
  void setMode(Mode mode, uint8_t refuseByte = 1) {
    mode_ = mode;
    refuseByte_ = refuseByte;
  }

  std::vector<rlogin::Handshake> logins() const {
    std::lock_guard lock(mu_);
    return logins_;
  }
  /// How many door connections have ended (closed by the hub or by the door).
  int ended() const { return ended_.load(); }
  bool waitEnded(int n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    auto until = std::chrono::steady_clock::now() + limit;
    while (ended_.load() < n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ended_.load() >= n;
  }

 private:
  void acceptLoop() {
    for (;;) {
      auto c = listener_->accept();
      if (!c.ok()) return;
      std::lock_guard lock(mu_);
      conns_.push_back(std::move(c.value()));
      net::TcpConn* conn = conns_.back().get();
      workers_.emplace_back([this, conn] { serve(*conn); });
    }
  }

  void serve(net::TcpConn& conn) {
    base::BufReader reader(conn);
    auto hs = rlogin::Read(reader);
    if (hs.ok()) {
      {
        std::lock_guard lock(mu_);
        logins_.push_back(*hs);
      }
      switch (mode_.load()) {
        case Mode::refuse:
          (void)conn.write(std::string(1, static_cast<char>(refuseByte_.load())));
          break;
        case Mode::silent: {
          char c;
          while (conn.read(&c, 1).ok()) {
          }
          break;
        }
        case Mode::banner:
          (void)conn.write(std::string(1, '\0') + "Welcome to " + hs->Terminal + "\r\n");
          break;
        case Mode::echo: {
          (void)conn.write(std::string(1, '\0') + "Welcome to " + hs->Terminal + "\r\n");
          char buf[4096];
          for (;;) {
            auto n = reader.read(buf, sizeof buf);
            if (!n.ok()) break;
            std::string_view got(buf, *n);
            if (got.find('\x04') != std::string_view::npos) break;
            if (conn.write(got)) break;
          }
          break;
        }
      }
    }
    conn.close();
    ++ended_;
  }

  std::unique_ptr<net::TcpListener> listener_;
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::list<std::unique_ptr<net::TcpConn>> conns_;  // guarded by mu_
  std::vector<std::thread> workers_;                 // guarded by mu_; joined at the end
  std::vector<rlogin::Handshake> logins_;            // guarded by mu_
  std::atomic<Mode> mode_{Mode::echo};
  std::atomic<uint8_t> refuseByte_{1};
  std::atomic<int> ended_{0};
};

}  // namespace session_test
