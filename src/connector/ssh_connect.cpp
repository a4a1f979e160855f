// The hub connection over the SSH client of src/ssh. Kept in its own file so that programs and tests
// that bring their own hubConnector do not link the SSH client.
#include "src/connector/tunnel.h"
#include "src/ssh/bridge.h"
#include "src/ssh/client.h"
#include "src/ssh/key.h"

namespace connector {
namespace {

constexpr std::string_view kClosedBeforeGreeting =
    "; the hub closed the connection before its greeting: it may be refusing this address after failed logins "
    "(ask the hub's operator)";

// A channel of the SSH client as a relay sees it.
class sshChannel final : public hubChannel {
 public:
  explicit sshChannel(std::shared_ptr<ssh::ChannelStream> ch) : ch_(std::move(ch)) {}

  base::Result<size_t> read(char* buf, size_t len) override { return ch_->read(buf, len); }
  base::Error write(std::string_view data) override { return ch_->write(data); }
  base::Error closeWrite() override { return ch_->closeWrite(); }
  void close() override { ch_->close(); }
  void setReadDeadline(Deadline deadline) override { ch_->setReadDeadline(deadline); }
  bool carry(net::TcpConn& bbs) override {
    std::unique_ptr<ssh::Bridge> bridge = ssh::Bridge::start(ch_, bbs.fd());
    if (!bridge) return false;
    (void)bridge->wait();
    return true;
  }

 private:
  std::shared_ptr<ssh::ChannelStream> ch_;
};

// The SSH client connection of src/ssh as the tunnel sees it.
class sshHubConnection : public hubConnection {
 public:
  explicit sshHubConnection(std::shared_ptr<ssh::ClientConnection> conn) : conn_(std::move(conn)) {}
  ~sshHubConnection() override { conn_->close(); }

  base::Result<std::shared_ptr<hubChannel>> openDirectTcpip(const std::string& host, int port,
                                                            const std::string& origHost, int origPort) override {
    base::Result<std::shared_ptr<ssh::ChannelStream>> opened = conn_->openDirectTcpip(host, port, origHost, origPort);
    if (!opened.ok()) return opened.error();
    return sshHubChannel(std::move(*opened));
  }
  base::Error keepalive(std::chrono::milliseconds timeout) override { return conn_->keepalive(timeout); }
  std::optional<base::Error> waitFor(std::chrono::milliseconds timeout) override { return conn_->waitFor(timeout); }
  void close() override { conn_->close(); }

 private:
  std::shared_ptr<ssh::ClientConnection> conn_;
};

}  // namespace

std::shared_ptr<hubChannel> sshHubChannel(std::shared_ptr<ssh::ChannelStream> channel) {
  return std::make_shared<sshChannel>(std::move(channel));
}

base::Result<std::shared_ptr<hubConnection>> sshConnect(const hubLogin& login) {
  ssh::ClientSettings settings;
  settings.host = login.host;
  settings.port = login.port;
  settings.user = login.user;
  settings.password = login.password;
  settings.connectTimeout = login.connectTimeout;
  settings.checkHostKey = [check = login.checkHostKey](const ssh::Key& key) -> base::Error {
    if (!check) return base::Error();
    return check(hostKey{key.typeName(), key.publicBase64(), key.fingerprint()});
  };
  base::Result<std::shared_ptr<ssh::ClientConnection>> conn = ssh::ClientConnection::connect(settings);
  if (!conn.ok()) {
    // A hub that closes at once without a word: most likely it refuses this address for a while
    // after failed logins (of this BBS or another behind the same address).
    if (conn.error().isEOF()) return base::Error(conn.error().message() + std::string(kClosedBeforeGreeting));
    return conn.error();
  }
  return std::shared_ptr<hubConnection>(std::make_shared<sshHubConnection>(std::move(*conn)));
}

}  // namespace connector
