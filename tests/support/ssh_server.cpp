/*
 * Runs an SSH server for tests on threads: one accepts, one serves each connection, and one runs
 * the handler of each channel. The constructor prepares server, listener and handlers before the
 * accepting thread starts. Threads and results are shared under mu_, and cv_ wakes those waiting
 * for connections to end. The destructor first stops accepting and then joins until no thread is
 * left.
 */
#include "tests/support/ssh_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "src/ssh/key.h"

namespace test_support {

std::string writeHostKey(const std::string& dir) {
  base::Result<std::string> text = ssh::Key::generateEd25519("test");
  EXPECT_TRUE(text.ok()) << text.error().message();
  std::string path = dir + "/host_ed25519";
  // The stream is a temporary and closes at the end of this statement, so the key is fully written
  // before its path is returned.
  std::ofstream(path) << (text.ok() ? *text : std::string());
  // This replaces the mode that the umask gave: only the owner may read and write the key.
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return path;
}

std::shared_ptr<ssh::ChannelStream> openChannel(ssh::ClientConnection& conn) {
  // The target name is only sent along in the request; the test's handler plays the door at the
  // other end.
  auto ch = conn.openDirectTcpip("door.example", 513, "0.0.0.0", 0);
  EXPECT_TRUE(ch.ok()) << ch.error().message();
  return ch.ok() ? *ch : nullptr;
}

void echo(std::shared_ptr<base::Stream> channel) {
  char buf[16384];
  for (;;) {
    base::Result<size_t> n = channel->read(buf, sizeof buf);
    // End of stream and failure both end the loop here.
    if (!n.ok()) break;
    // write returns an error object, so true means that it failed.
    if (channel->write(std::string_view(buf, *n))) break;
  }
  (void)channel->closeWrite();
  channel->close();
}

SSHServer::SSHServer(std::function<void(std::shared_ptr<ssh::ChannelStream>)> onChannel,
                       std::chrono::milliseconds handshake, size_t maxUnstartedChannels,
                       std::chrono::milliseconds channelWriteLimit)
    : onChannel_(std::move(onChannel)) {
  ssh::ServerSettings settings;
  settings.hostKeyPath = writeHostKey(dir_.path());
  settings.version = "Quorvel_0.2.0";
  settings.handshakeTimeout = handshake;
  settings.maxUnstartedChannels = maxUnstartedChannels;
  settings.channelWriteLimit = channelWriteLimit;
  auto server = ssh::Acceptor::create(settings);
  EXPECT_TRUE(server.ok()) << server.error().message();
  if (server.ok()) server_ = std::move(*server);
  auto listener = net::TcpListener::listen("127.0.0.1:0");
  EXPECT_TRUE(listener.ok()) << listener.error().message();
  if (listener.ok()) listener_ = std::move(*listener);

  handlers_.checkPassword = [this](const std::string& user, const std::string& password,
                                   const std::string&) -> base::Result<std::string> {
    // Runs on connection threads without mu_, which is why the counter is atomic. Refused attempts
    // count too.
    ++attempts_;
    if (user == "bbs" && password == "secret") return std::string("TAG");
    return base::Error("refused");
  };
  handlers_.onChannel = [this](std::shared_ptr<ssh::ChannelStream> channel) {
    std::lock_guard lk(mu_);
    // A thread per channel lets the handler block, as echo does, without holding up the callback
    // that delivered the channel.
    threads_.emplace_back([this, channel = std::move(channel)]() mutable { onChannel_(std::move(channel)); });
  };
  // Started last, because the loop uses server_, listener_ and handlers_ without a lock. If either
  // part failed, no thread starts and the destructor has none to join.
  if (server_ && listener_) acceptThread_ = std::thread([this] { acceptLoop(); });
}

void SSHServer::acceptLoop() {
  for (;;) {
    auto conn = listener_->accept();
    // Closing the listener in the destructor makes accept fail, and that ends the loop.
    if (!conn.ok()) return;
    // Read first, since release takes the socket out of the connection.
    std::string remote = (*conn)->remoteAddress();
    net::Socket socket = (*conn)->release();
    std::lock_guard lk(mu_);
    threads_.emplace_back([this, socket = std::move(socket), remote]() mutable {
      base::Error err = server_->serve(std::move(socket), remote, handlers_);
      {
        std::lock_guard lk2(mu_);
        // An empty string stands for a connection that ended without an error, so each ended
        // connection adds exactly one entry.
        results_.push_back(err ? err.message() : "");
      }
      cv_.notify_all();
    });
  }
}

SSHServer::~SSHServer() {
  if (listener_) listener_->close();
  // After this join no new connection can add a thread; only connections still being served can,
  // for their channels.
  if (acceptThread_.joinable()) acceptThread_.join();
  // Connection threads end when their clients have gone; channel threads when their channels fail.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lk(mu_);
      // The threads are taken out under the lock but joined without it: a connection thread needs
      // mu_ to store its result and would otherwise never finish. The outer loop goes round again
      // for channel threads added during the joins.
      threads.swap(threads_);
    }
    if (threads.empty()) break;
    for (auto& t : threads) t.join();
  }
}

std::string SSHServer::port() const {
  auto parts = net::splitHostPort(listener_->address());
  return parts.ok() ? parts->second : "";
}

ssh::ClientSettings SSHServer::clientSettings(const std::string& password) const {
  ssh::ClientSettings s;
  s.host = "127.0.0.1";
  s.port = port();
  s.user = "bbs";
  s.password = password;
  s.connectTimeout = std::chrono::seconds(10);
  return s;
}

base::Result<std::shared_ptr<ssh::ClientConnection>> SSHServer::connect(const std::string& password) const {
  return ssh::ClientConnection::connect(clientSettings(password));
}

std::vector<std::string> SSHServer::results() {
  std::lock_guard lk(mu_);
  return results_;
}

bool SSHServer::waitEnded(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lk(mu_);
  // The count is checked before sleeping, so connections that ended before the call are included.
  return cv_.wait_for(lk, limit, [&] { return results_.size() >= n; });
}

}  // namespace test_support
