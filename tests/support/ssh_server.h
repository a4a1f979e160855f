// A real SSH server of src/ssh on a loopback port, with handlers the test chooses, and clients of
// src/ssh that connect to it. Every thread it starts is joined when it goes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/base/stream.h"
#include "src/net/tcp.h"
#include "src/ssh/client.h"
#include "src/ssh/server.h"
#include "tests/support/temp_dir.h"

namespace test_support {

/// Writes a new Ed25519 host key file into dir and returns its path.
std::string writeHostKey(const std::string& dir);

/// A new "direct-tcpip" channel of conn (to door.example:513), or null after a test failure.
std::shared_ptr<ssh::ChannelStream> openChannel(ssh::ClientConnection& conn);

/// Echoes everything it reads until EOF, then ends its writing side and closes.
void echo(std::shared_ptr<base::Stream> channel);

class SSHServer {
 public:
  /// user "bbs", password "secret", tag "TAG"; onChannel runs on a thread of its own per channel.
  /// maxUnstartedChannels: see ssh::ServerSettings (nothing here calls ChannelStream::markStarted).
  /// channelWriteLimit: see ssh::ServerSettings.
  explicit SSHServer(std::function<void(std::shared_ptr<ssh::ChannelStream>)> onChannel = echo,
                      std::chrono::milliseconds handshake = std::chrono::seconds(10), size_t maxUnstartedChannels = 0,
                     std::chrono::milliseconds channelWriteLimit = {});
  ~SSHServer();

  std::string port() const;
  ssh::ClientSettings clientSettings(const std::string& password = "secret") const;
  base::Result<std::shared_ptr<ssh::ClientConnection>> connect(const std::string& password = "secret") const;

  /// What serve() returned for each connection that has ended, in order of ending.
  std::vector<std::string> results();
  /// Waits until n connections have ended (or limit passes); true when they have.
  bool waitEnded(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
  /// Password attempts seen so far.
  int attempts() const { return attempts_.load(); }

 private:
  void acceptLoop();

  TempDir dir_;
  std::unique_ptr<ssh::Acceptor> server_;
  std::unique_ptr<net::TcpListener> listener_;
  std::function<void(std::shared_ptr<ssh::ChannelStream>)> onChannel_;
  ssh::ServerHandlers handlers_;
  std::atomic<int> attempts_{0};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::thread> threads_;  // connection and channel threads; guarded by mu_
  std::vector<std::string> results_;  // guarded by mu_
  std::thread acceptThread_;
};

}  // namespace test_support
