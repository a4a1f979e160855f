#include "src/connector/relay.h"

#include "src/base/log.h"
#include "src/base/quote.h"
#include "src/rlogin/handshake.h"
#include "src/ssh/bridge.h"

namespace connector {
namespace {

constexpr size_t kCopyBuffer = 32 * 1024;  // bytes per read in the copy directions
using namespace std::string_view_literals;
// The zero byte is the RLogin acknowledgement: the BBS's RLogin client then shows the text.
constexpr std::string_view kApology =
    "\0\r\nSorry, the Quorvel can't be reached right now. Please try again later.\r\n"sv;

// The first copy direction to finish ends the relay; the second signal never blocks.
class completion {
 public:
  void signal() {
    {
      std::lock_guard lock(mu_);
      ++count_;
    }
    cv_.notify_all();
  }
  void waitFirst() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return count_ > 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace

std::string tagUser(const std::string& tag, const std::string& user) {
  const std::string prefix = "[" + tag + "]";
  if (user.compare(0, prefix.size(), prefix) == 0) return user;
  return prefix + user;
}

void handle(dialer& t, const std::string& tag, net::TcpConn& conn, const timing& tm) {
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

  base::Result<std::shared_ptr<base::Stream>> dialed = t.dial();
  if (!dialed.ok()) {
    base::log("{} could not reach the hub: {}", user, dialed.error().message());
    (void)conn.write(kApology);  // a failure here changes nothing: the connection closes anyway
    std::this_thread::sleep_for(tm.apology);
    conn.close();
    return;
  }
  std::shared_ptr<base::Stream> channel = std::move(*dialed);
  base::log("{} connected to hub, door: {}", user, base::quote(hs.Terminal));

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

  // A channel of the SSH layer is carried by the connection's own thread; any other stream (a
  // test's fake hub) by a copy thread per direction.
  if (std::unique_ptr<ssh::Bridge> bridge = ssh::Bridge::start(channel, conn.fd())) {
    (void)bridge->wait();
    base::log("{} disconnected", user);
    bridge.reset();
    channel->close();
    conn.close();
    return;
  }

  completion done;
  std::thread toHub([&] {
    std::vector<char> buf(kCopyBuffer);
    for (;;) {
      base::Result<size_t> n = reader.read(buf.data(), buf.size());
      if (!n.ok()) break;
      if (channel->write(std::string_view(buf.data(), *n))) break;
    }
    (void)channel->closeWrite();  // end-of-data to the hub
    done.signal();
  });
  std::thread toBBS([&] {
    std::vector<char> buf(kCopyBuffer);
    for (;;) {
      base::Result<size_t> n = channel->read(buf.data(), buf.size());
      if (!n.ok()) break;
      if (conn.write(std::string_view(buf.data(), *n))) break;
    }
    done.signal();
  });

  done.waitFirst();
  base::log("{} disconnected", user);
  channel->close();
  conn.close();
  toHub.join();
  toBBS.join();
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

void relayServer::reap() {
  for (auto it = handlers_.begin(); it != handlers_.end();) {
    if (it->done.load()) {
      it->thread.join();
      it = handlers_.erase(it);
    } else {
      ++it;
    }
  }
}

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
    reap();
    handlerTask& task = handlers_.emplace_back();
    task.conn = std::shared_ptr<net::TcpConn>(std::move(*accepted));
    task.thread = std::thread([this, &task] {
      handle(tunnel_, cfg_.Tag, *task.conn, timing_);
      // The BBS's socket goes now, not at the next accept: a quiet connector would otherwise keep
      // the sockets of every finished relay. The thread itself is joined at the next accept or stop.
      std::lock_guard lk(mu_);
      task.conn.reset();
      task.done.store(true);
    });
  }
}

void relayServer::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
    if (listener_) listener_->close();
    for (handlerTask& h : handlers_) {
      if (h.conn) h.conn->close();
    }
  }
  stopCv_.notify_all();
  // serve() adds no handler once stopped_ is set, so the list is fixed now.
  for (handlerTask& h : handlers_) h.thread.join();
  handlers_.clear();
}

}  // namespace connector
