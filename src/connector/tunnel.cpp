#include "src/connector/tunnel.h"

#include <fmt/format.h>

#include "src/base/log.h"
#include "src/base/quote.h"

namespace connector {
std::string joinAddress(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

int parsePort(const std::string& port) {
  if (port.empty() || port.size() > 5) return -1;
  int n = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n <= 65535 ? n : -1;
}

base::Error checkRLoginPort(const config& cfg, const std::string& path) {
  if (parsePort(cfg.RPort) >= 0) return base::Error();
  return base::Error(fmt::format("{}: rlogin_port {} is not a port number (0 to 65535)", path, base::quote(cfg.RPort)));
}

tunnel::tunnel(config cfg, timing t, hubConnector connect)
    : cfg_(std::move(cfg)), timing_(t), connect_(std::move(connect)) {}

tunnel::~tunnel() {
  std::vector<std::shared_ptr<hubConnection>> open;
  {
    std::lock_guard lock(watchMu_);
    open.assign(watched_.begin(), watched_.end());
  }
  for (auto& conn : open) conn->close();  // each watch task then sees its connection end
  watches_.joinAll();
}

std::string tunnel::hubAddress() const { return joinAddress(cfg_.SSHHost, cfg_.SSHPort); }

base::Result<std::shared_ptr<hubConnection>> tunnel::get() {
  std::lock_guard lock(mu_);
  if (client_) return client_;
  const std::string address = hubAddress();
  hubLogin login;
  login.host = cfg_.SSHHost;
  login.port = cfg_.SSHPort;
  login.user = cfg_.User;
  login.password = cfg_.Password;
  login.connectTimeout = timing_.connect;
  login.checkHostKey = [check = hostKeyCheck(cfg_.KnownHosts), address](const hostKey& key) {
    return check(address, key);
  };
  base::Result<std::shared_ptr<hubConnection>> conn = connect_(login);
  if (!conn.ok()) return conn.error();
  base::log("Connected to hub {}", address);
  if (base::Error err = startWatch(*conn)) {
    (*conn)->close();
    return err;
  }
  client_ = *conn;
  return client_;
}

void tunnel::drop(const std::shared_ptr<hubConnection>& conn) {
  {
    std::lock_guard lock(mu_);
    if (client_ == conn) client_.reset();
  }
  conn->close();
}

base::Result<std::shared_ptr<hubChannel>> tunnel::dial() {
  base::Error last;
  for (int attempt = 0; attempt < 2; ++attempt) {
    base::Result<std::shared_ptr<hubConnection>> conn = get();
    if (!conn.ok()) return conn.error();
    int port = parsePort(cfg_.RPort);
    if (port < 0) {
      last = base::Error(fmt::format("rlogin_port {} is not a port number (0 to 65535)", base::quote(cfg_.RPort)));
    } else {
      base::Result<std::shared_ptr<hubChannel>> channel = open(**conn, port);
      if (channel.ok()) return channel;
      // The hub said no to this one channel (it is busy): the connection and every other relay
      // on it are fine, and only this player gets the apology.
      if (channel.error().kind() == base::ErrorKind::refused) return channel;
      last = channel.error();
    }
    // A connection that cannot open a channel is taken for broken: replace it and try once more.
    drop(*conn);
  }
  return last;
}

base::Result<std::shared_ptr<hubChannel>> tunnel::open(hubConnection& conn, int port) {
  {
    std::unique_lock lock(openMu_);
    openRoom_.wait(lock, [&] { return opening_ < kMaxOpening; });
    ++opening_;
  }
  base::Result<std::shared_ptr<hubChannel>> channel = conn.openDirectTcpip(cfg_.RHost, port, "0.0.0.0", 0);
  {
    std::lock_guard lock(openMu_);
    --opening_;
  }
  openRoom_.notify_one();
  return channel;
}

base::Error tunnel::startWatch(const std::shared_ptr<hubConnection>& conn) {
  {
    std::lock_guard lock(watchMu_);
    watched_.insert(conn);
  }
  if (base::Error err = watches_.start([this, conn] { watch(conn); })) {
    std::lock_guard lock(watchMu_);
    watched_.erase(conn);
    return base::Error("no thread for the hub connection's watch task: " + err.message());
  }
  return base::Error();
}

// The watch task of one connection: keepalives at a fixed interval until the connection ends,
// then the log line and the drop.
void tunnel::watch(const std::shared_ptr<hubConnection>& conn) {
  base::Error keepaliveError;  // when a keepalive failed, the reason the connection was closed
  std::optional<base::Error> ended;
  while (!(ended = conn->waitFor(timing_.keepaliveEvery))) {
    // A hub that stops answering would otherwise hold the connection (and its relays) for ever.
    base::Error err = conn->keepalive(timing_.keepaliveAnswer);
    if (err && !keepaliveError) {
      keepaliveError = err;
      conn->close();  // the next wait sees the end at once
    }
  }
  base::log("Hub connection closed: {}", (keepaliveError ? keepaliveError : *ended).message());
  drop(conn);
  std::lock_guard lock(watchMu_);
  watched_.erase(conn);
}

}  // namespace connector
