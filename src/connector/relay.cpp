#include "src/connector/relay.h"

#include <thread>

#include "src/base/log.h"
#include "src/base/quote.h"
#include "src/rlogin/handshake.h"
#include "src/rlogin/terminal_types.h"

namespace connector {
namespace {

using namespace std::string_view_literals;
// The zero byte is the RLogin acknowledgement: the BBS's RLogin client then shows the text.
constexpr std::string_view kApology =
    "\0\r\nSorry, the Quorvel can't be reached right now. Please try again later.\r\n"sv;

}  // namespace

std::string tagUser(const std::string& tag, const std::string& user) {
  const std::string prefix = "[" + tag + "]";
  if (user.compare(0, prefix.size(), prefix) == 0) return user;
  return prefix + user;
}

void relayBBS(dialer& t, const std::string& tag, net::TcpConn& conn, const timing& tm, const relayWatch& watch) {
  conn.setReadDeadline(std::chrono::steady_clock::now() + tm.handshake);
  base::BufReader reader(conn, 4096);
  base::Result<rlogin::Handshake> start = rlogin::Read(reader);
  if (!start.ok()) {
    base::log("Bad RLogin start from {}: {}", conn.remoteAddress(), start.error().message());
    conn.close();
    return;
  }
  conn.setReadDeadline(std::nullopt);

  rlogin::Handshake hs = std::move(*start);
  hs.ServerUser = tagUser(tag, hs.ServerUser);
  const std::string& user = hs.ServerUser;

  base::Result<std::shared_ptr<hubChannel>> dialed = t.dial();
  if (!dialed.ok()) {
    base::log("{} could not reach the hub: {}", user, dialed.error().message());
    (void)conn.write(kApology);  // a failure here changes nothing: the connection closes anyway
    std::this_thread::sleep_for(tm.apology);
    conn.close();
    return;
  }
  std::shared_ptr<hubChannel> channel = std::move(*dialed);
  if (watch.channel) watch.channel(channel);
  if (rlogin::IsTerminalType(hs.Terminal)) {
    // What a BBS's RLogin client sends when it names no door: the hub shows its menu.
    base::log("{} connected to hub, menu (terminal type {})", user, base::quote(hs.Terminal));
  } else {
    base::log("{} connected to hub, door: {}", user, base::quote(hs.Terminal));
  }

  // The start-up goes first, then whatever the BBS sent behind it in the same read.
  std::string first = hs.Bytes();
  if (size_t n = reader.buffered(); n > 0) {
    first.resize(first.size() + n);
    base::Result<size_t> got = reader.read(first.data() + first.size() - n, n);
    first.resize(first.size() - n + (got.ok() ? *got : 0));
  }
  if (base::Error err = channel->write(first); err) {
    base::log("{}: {}", user, err.message());
    channel->close();
    conn.close();
    return;
  }

  // The channel carries the bytes both ways itself (over SSH, the connection's own thread: no
  // thread per direction). A channel that has ended meanwhile ends the relay at once.
  if (!channel->carry(conn)) {
    // The channel ended before the bridge could take it (the hub wrote its last words and closed
    // at once): what it sent before its end still goes to the BBS. An ended channel's reads end
    // too, and the BBS gets as long to take the bytes as it had for its start.
    conn.setWriteDeadline(std::chrono::steady_clock::now() + tm.handshake);
    char buf[4096];
    for (;;) {
      base::Result<size_t> n = channel->read(buf, sizeof buf);
      if (!n.ok() || conn.write(std::string_view(buf, *n))) break;
    }
  }
  // The bridge has let go of the socket: the stop's line is the only write now.
  if (watch.stopping && watch.stopping()) (void)conn.write(kStopLine);
  base::log("{} disconnected", user);
  channel->close();
  conn.close();
}

relayServer::relayServer(config cfg, dialer& t, timing tm) : cfg_(std::move(cfg)), tunnel_(t), timing_(tm) {}

relayServer::~relayServer() { stop(); }

base::Error relayServer::listen() {
  base::Result<std::unique_ptr<net::TcpListener>> l = net::TcpListener::listen(joinAddress(cfg_.LocalIf, cfg_.LocalPort));
  if (!l.ok()) return l.error();
  listener_ = std::move(*l);
  return base::Error();
}

std::string relayServer::address() const { return listener_ ? listener_->address() : std::string(); }

void relayServer::serve() {
  for (;;) {
    base::Result<std::unique_ptr<net::TcpConn>> accepted = listener_->accept();
    std::unique_lock lock(mu_);
    if (stopped_) {
      if (accepted.ok()) (*accepted)->close();
      return;
    }
    if (!accepted.ok()) {
      base::log("accept: {}", accepted.error().message());
      stopCv_.wait_for(lock, timing_.acceptRetry, [&] { return stopped_; });
      continue;
    }
    std::shared_ptr<net::TcpConn> conn(std::move(*accepted));
    conns_.insert(conn);
    // Started with mu_ held, so that stop() cannot come between and miss the handler. The handler's
    // copy of conn goes when it ends, on its own thread: a quiet connector keeps no socket of a
    // finished relay.
    base::Error err = handlers_.start([this, conn] {
      relayWatch watch;
      watch.channel = [this, conn](std::shared_ptr<base::Stream> channel) {
        bool late;
        {
          std::lock_guard lk(mu_);
          late = shuttingDown_;
          if (!late) channels_[conn] = channel;
        }
        if (late) channel->close();  // the stop came while this relay dialled
      };
      watch.stopping = [this] {
        std::lock_guard lk(mu_);
        return shuttingDown_;
      };
      relayBBS(tunnel_, cfg_.Tag, *conn, timing_, watch);
      std::lock_guard lk(mu_);
      conns_.erase(conn);
      channels_.erase(conn);
      stopCv_.notify_all();
    });
    if (err) {
      base::log("accept: no thread for {}: {}", conn->remoteAddress(), err.message());
      conns_.erase(conn);
      conn->close();
    }
  }
}

void relayServer::shutDown() {
  std::lock_guard lock(mu_);
  if (shuttingDown_ || stopped_) return;
  shuttingDown_ = true;
  stopped_ = true;  // serve() returns and starts no handler
  if (listener_) listener_->close();
  // A relay with a channel: closing the channel ends its bridge, and the handler then writes the
  // line to its player itself. The others are still reading the start or dialling: closed now.
  for (const std::shared_ptr<net::TcpConn>& conn : conns_) {
    auto it = channels_.find(conn);
    if (it != channels_.end()) {
      it->second->close();
    } else {
      conn->close();
    }
  }
  stopCv_.notify_all();
}

bool relayServer::drain(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return stopCv_.wait_for(lock, limit, [&] { return conns_.empty(); });
}

void relayServer::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    if (listener_) listener_->close();
    for (const std::shared_ptr<net::TcpConn>& conn : conns_) conn->close();
  }
  stopCv_.notify_all();
  // serve() starts no handler once stopped_ is set.
  handlers_.joinAll();
}

}  // namespace connector
