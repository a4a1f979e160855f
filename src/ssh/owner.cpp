#include "src/ssh/owner.h"

#include <libssh/server.h>  // ssh_send_keepalive
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include <algorithm>
#include <cstring>

#include "src/ssh/bridge.h"

namespace ssh::detail {
namespace {

/// How long a closed channel may still spend sending its queued output before it is dropped.
constexpr std::chrono::seconds kCloseLinger{10};
/// Bytes handed to one ssh_channel_write (libssh splits them into packets).
constexpr size_t kWriteChunk = 64 * 1024;

}  // namespace

// The owner's view of one channel. Lives in chans_ from adopt() to release(); libssh's callbacks
// point at it, so release() removes them before the channel is freed.
struct Owner::Chan {
  Owner* owner = nullptr;
  uint32_t id = 0;
  ssh_channel ch = nullptr;
  ssh_channel_callbacks_struct cb{};
  std::shared_ptr<ChannelState> st;
  size_t held = 0;            // bytes libssh keeps in its buffer because the inbound queue was full
  bool eofSeen = false;       // the peer sent EOF (or closed)
  bool eofDelivered = false;  // the reader has been told
  bool remoteClosed = false;  // the peer closed the channel
  bool eofSent = false;       // our EOF went out
  bool writeBlocked = false;  // output waits for the peer's window
  bool open = true;           // false while a client open is pending
  bool lingering = false;
  Clock::time_point lingerUntil{};
  // Bridged to a socket (bridge.h):
  bool bridged = false;       // the owner carries the bytes; onData writes to the socket
  bool bridgeOver = false;    // the bridge has ended (or was refused)
  int fd = -1;                // the socket
  bool fdAdded = false;       // the socket is in the event loop (from the start of the bridge to its end)
  short fdEvents = 0;         // what the event loop waits for on it (hang-ups and errors always come)
  bool hangup = false;        // the event loop saw the socket hang up or fail
  bool sockEOF = false;       // the socket's input ended (or failed)
  bool sockFailed = false;    // a write to the socket failed
};

struct Owner::PendingOpen {
  Chan* chan = nullptr;
  std::string host, origHost;
  int port = 0, origPort = 0;
  Clock::time_point deadline;
  OpenDone done;
};

Owner::Owner(ssh_session session) : session_(session), waker_(std::make_shared<Waker>()) {
  scratch_.resize(kWriteChunk);
  if (waker_->fd() < 0) return;
  event_ = ssh_event_new();
  if (event_ == nullptr) return;
  if (ssh_event_add_fd(event_, waker_->fd(), POLLIN, &Owner::onWakeFd, this) != SSH_OK ||
      ssh_event_add_session(event_, session_) != SSH_OK) {
    teardown(base::Error("ssh: cannot set up the event loop"));
    return;
  }
  wakeFdAdded_ = true;
  sessionAdded_ = true;
}

Owner::~Owner() { teardown(base::Error("ssh: connection closed")); }

bool Owner::alive() const {
  if (session_ == nullptr) return false;
  int status = ssh_get_status(session_);
  return (status & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0 && ssh_is_connected(session_) != 0;
}

base::Error Owner::sessionError() const {
  if (session_ == nullptr) return endError_ ? endError_ : base::Error("ssh: connection closed");
  const char* text = session_ ? ssh_get_error(session_) : nullptr;
  if (text == nullptr || *text == '\0') return base::Error("ssh: connection closed");
  return base::Error(std::string("ssh: ") + text);
}

int Owner::onWakeFd(socket_t, int, void* userdata) {
  // The eventfd is emptied by Waker::take() in dispatch(); nothing to do here but return.
  (void)userdata;
  return 0;
}

void Owner::pollOnce(std::chrono::milliseconds timeout) {
  if (event_ == nullptr) return;
  int ms = timeout.count() < 0 ? -1 : static_cast<int>(std::min<int64_t>(timeout.count(), 1'000'000));
  ssh_event_dopoll(event_, ms);
  waker_->take();
}

Owner::Chan* Owner::attach(ssh_channel channel) {
  auto c = std::make_unique<Chan>();
  c->owner = this;
  c->id = nextId_++;
  c->ch = channel;
  c->st = std::make_shared<ChannelState>(c->id, waker_);
  c->cb.size = sizeof c->cb;
  ssh_callbacks_init(&c->cb);
  c->cb.userdata = c.get();
  c->cb.channel_data_function = &Owner::onData;
  c->cb.channel_eof_function = &Owner::onEOF;
  c->cb.channel_close_function = &Owner::onClose;
  ssh_set_channel_callbacks(channel, &c->cb);
  Chan* raw = c.get();
  chans_.emplace(raw->id, std::move(c));
  return raw;
}

std::shared_ptr<base::Stream> Owner::adopt(ssh_channel channel) {
  return std::make_shared<ChannelStream>(attach(channel)->st);
}

void Owner::adoptAccepted(ssh_channel channel) { adopted_.push_back(adopt(channel)); }

// libssh offers everything it buffers for the channel (earlier held bytes first); we take what
// fits in the inbound queue and leave the rest with libssh, which then stops opening the peer's
// window. The rest is pulled by pullHeld() once the reader has made room.
int Owner::onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* userdata) {
  auto* c = static_cast<Chan*>(userdata);
  if (isStderr) return static_cast<int>(len);  // no extended data on our channels: dropped
  ChannelState& st = *c->st;
  size_t taken;
  if (c->bridged) {
    // Straight to the socket when nothing waits before these bytes; what it will not take waits in
    // the inbound queue (bounded as for a stream) and the rest stays with libssh.
    bool more;
    {
      std::lock_guard lk(st.mu);
      size_t sent = 0;
      if (st.in.empty() && !c->sockFailed && !st.closed) {
        ssize_t n = ::send(c->fd, data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
          sent = static_cast<size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          c->sockFailed = true;
        }
      }
      size_t room = st.in.size() < kInboundLimit ? kInboundLimit - st.in.size() : 0;
      size_t take = std::min<size_t>(room, len - sent);
      st.in.append(static_cast<const char*>(data) + sent, take);
      taken = sent + take;
      c->held = len - taken;
      st.held = c->held;
      more = !st.in.empty() || c->sockFailed;
    }
    if (more) c->owner->dirty_.push_back(c->id);
    return static_cast<int>(taken);
  }
  {
    std::lock_guard lk(st.mu);
    if (st.closed) {
      taken = len;  // nobody reads any more
    } else {
      size_t room = st.in.size() < kInboundLimit ? kInboundLimit - st.in.size() : 0;
      taken = std::min<size_t>(room, len);
      st.in.append(static_cast<const char*>(data), taken);
    }
    c->held = len - taken;
    st.held = c->held;
  }
  if (taken > 0) st.readable.notify_all();
  return static_cast<int>(taken);
}

void Owner::onEOF(ssh_session, ssh_channel, void* userdata) {
  auto* c = static_cast<Chan*>(userdata);
  c->eofSeen = true;
  c->owner->dirty_.push_back(c->id);
}

void Owner::onClose(ssh_session, ssh_channel, void* userdata) {
  auto* c = static_cast<Chan*>(userdata);
  c->eofSeen = true;
  c->remoteClosed = true;
  c->owner->dirty_.push_back(c->id);
}

int Owner::onBridgeFd(socket_t, int revents, void* userdata) {
  auto* c = static_cast<Chan*>(userdata);
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) c->hangup = true;
  c->owner->dirty_.push_back(c->id);
  return 0;
}

void Owner::pullHeld(Chan& c) {
  // Everything at once: ssh_channel_read reopens the peer's window whatever libssh still holds,
  // so pulling a little at a time would let the held bytes grow without bound.
  while (c.held > 0) {
    uint32_t want = static_cast<uint32_t>(std::min(c.held, scratch_.size()));
    int n = ssh_channel_read_nonblocking(c.ch, scratch_.data(), want, 0);
    if (n <= 0) {
      c.held = 0;
      std::lock_guard lk(c.st->mu);
      c.st->held = 0;
      if (n < 0 && !c.st->inError) c.st->inError = sessionError();
      break;
    }
    c.held -= std::min(c.held, static_cast<size_t>(n));
    {
      std::lock_guard lk(c.st->mu);
      if (!c.st->closed) c.st->in.append(scratch_.data(), static_cast<size_t>(n));
      c.st->held = c.held;
    }
    c.st->readable.notify_all();
  }
}

void Owner::flushOut(Chan& c) {
  c.writeBlocked = false;
  for (;;) {
    uint32_t window = ssh_channel_window_size(c.ch);
    size_t n;
    {
      std::lock_guard lk(c.st->mu);
      n = std::min({c.st->out.size(), static_cast<size_t>(window), scratch_.size()});
      if (n == 0) {
        c.writeBlocked = !c.st->out.empty();
        return;
      }
      std::memcpy(scratch_.data(), c.st->out.data(), n);
    }
    int rc = ssh_channel_write(c.ch, scratch_.data(), static_cast<uint32_t>(n));
    if (rc < 0) {
      base::Error err = sessionError();
      {
        std::lock_guard lk(c.st->mu);
        if (!c.st->outError) c.st->outError = err;
        c.st->out.clear();
      }
      c.st->writable.notify_all();
      return;
    }
    {
      std::lock_guard lk(c.st->mu);
      c.st->out.consume(static_cast<size_t>(rc));
    }
    c.st->writable.notify_all();
    if (static_cast<size_t>(rc) < n || c.remoteClosed) {
      c.writeBlocked = !c.remoteClosed;
      return;
    }
  }
}

// The one place that decides what a channel does next: pull held input, deliver EOF, send
// output, send EOF, and free the channel once the worker has closed it. Rules:
// - EOF reaches the reader only after every byte libssh held has been delivered.
// - After the peer closed the channel, writes fail (the bytes would go nowhere).
// - A closed stream's queued output still goes out (a refusal message written just before close()
//   must arrive), for at most kCloseLinger while the peer's window stays shut.
void Owner::service(Chan& c) {
  if (!c.open) return;
  ChannelState& st = *c.st;
  bool userClosed, writeClosed, pull, bridgeAsked, bridgeStop;
  {
    std::lock_guard lk(st.mu);
    st.asked = false;
    userClosed = st.closed;
    writeClosed = st.writeClosed;
    pull = st.wantsPullLocked();
    bridgeAsked = st.bridgeFd >= 0;
    bridgeStop = st.bridgeStop;
    if (bridgeAsked && !c.bridged && !c.bridgeOver) c.fd = st.bridgeFd;
  }
  if (bridgeAsked && !c.bridgeOver) {
    if (userClosed || bridgeStop) {
      endBridge(c, static_cast<int>(BridgeEnd::closed));
      return;  // endBridge() marked the channel: it is served again as a stream
    }
    c.bridged = true;
    serviceBridge(c);
    return;
  }
  if (pull) pullHeld(c);
  if (c.eofSeen && !c.eofDelivered && (c.held == 0 || userClosed)) {
    c.eofDelivered = true;
    {
      std::lock_guard lk(st.mu);
      st.inEOF = true;
    }
    st.readable.notify_all();
  }
  if (c.remoteClosed) {
    {
      std::lock_guard lk(st.mu);
      if (!st.outError) st.outError = base::Error("ssh: channel closed by the peer");
      st.out.clear();
    }
    st.writable.notify_all();
  } else if (!c.eofSent) {
    flushOut(c);
  }
  bool outEmpty;
  {
    std::lock_guard lk(st.mu);
    outEmpty = st.out.empty();
  }
  if (writeClosed && outEmpty && !c.eofSent && !c.remoteClosed) {
    ssh_channel_send_eof(c.ch);
    c.eofSent = true;
  }
  if (userClosed) {
    if (outEmpty || c.remoteClosed || (c.lingering && Clock::now() >= c.lingerUntil)) {
      release(c);
      return;
    }
    if (!c.lingering) {
      c.lingering = true;
      c.lingerUntil = Clock::now() + kCloseLinger;
    }
  }
}

void Owner::release(Chan& c) {
  if (c.bridged) endBridge(c, static_cast<int>(BridgeEnd::closed));
  ssh_remove_channel_callbacks(c.ch, &c.cb);
  ssh_channel_free(c.ch);  // sends EOF and CLOSE if still open; libssh keeps it until the peer's CLOSE
  chans_.erase(c.id);
}

// A bridged channel: the socket takes the place of both workers.
// - Channel to socket: onData writes to the socket when nothing waits before its bytes; the rest
//   waits in the inbound queue (and beyond its limit with libssh, as for a stream), and goes out
//   when the socket is writable. Held bytes are pulled only once the queue has gone to the socket.
// - Socket to channel: queued output (the start-up written before the bridge) goes first; then
//   the socket is read only while the peer's window has room, so nothing piles up here.
// - The socket's end sends EOF; the peer's EOF ends the bridge once every byte is on the socket.
void Owner::serviceBridge(Chan& c) {
  ChannelState& st = *c.st;
  constexpr int kSocket = static_cast<int>(BridgeEnd::socket);
  if (c.hangup) {
    // Shut down (a close from another thread) or reset: neither direction can go on. The peer
    // still gets EOF when nothing of ours waits to go before it.
    bool outEmpty;
    {
      std::lock_guard lk(st.mu);
      outEmpty = st.out.empty();
    }
    if (outEmpty && !c.eofSent && !c.remoteClosed) sendBridgeEOF(c);
    endBridge(c, kSocket);
    return;
  }
  for (;;) {
    if (!drainToSocket(c)) {
      endBridge(c, kSocket);
      return;
    }
    bool pull;
    {
      std::lock_guard lk(st.mu);
      pull = st.in.empty() && c.held > 0;
    }
    if (!pull) break;
    pullHeld(c);
  }
  bool inEmpty;
  {
    std::lock_guard lk(st.mu);
    inEmpty = st.in.empty();
  }
  if (c.eofSeen && c.held == 0 && inEmpty) {
    endBridge(c, static_cast<int>(BridgeEnd::channel));
    return;
  }

  bool canRead = false;
  if (!c.eofSent && !c.remoteClosed) {
    flushOut(c);
    bool outEmpty;
    bool failed;
    {
      std::lock_guard lk(st.mu);
      outEmpty = st.out.empty();
      failed = static_cast<bool>(st.outError);
    }
    if (failed) {  // the connection is failing
      endBridge(c, static_cast<int>(BridgeEnd::closed));
      return;
    }
    while (outEmpty && !c.sockEOF) {
      uint32_t window = ssh_channel_window_size(c.ch);
      if (window == 0) {
        c.writeBlocked = true;  // served again after every round until the window opens
        break;
      }
      size_t want = std::min<size_t>(window, scratch_.size());
      ssize_t n = ::recv(c.fd, scratch_.data(), want, MSG_DONTWAIT);
      if (n > 0) {
        int rc = ssh_channel_write(c.ch, scratch_.data(), static_cast<uint32_t>(n));
        if (rc < 0) {
          endBridge(c, static_cast<int>(BridgeEnd::closed));
          return;
        }
        if (rc < n) {
          std::lock_guard lk(st.mu);
          st.out.append(scratch_.data() + rc, static_cast<size_t>(n - rc));
          c.writeBlocked = true;
          outEmpty = false;
        }
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        canRead = true;
        break;
      }
      c.sockEOF = true;  // end of stream, or a failed socket: both end this direction
    }
    if (c.sockEOF && outEmpty) {
      sendBridgeEOF(c);
      endBridge(c, kSocket);
      return;
    }
  }
  setBridgeEvents(c, static_cast<short>((canRead ? POLLIN : 0) | (inEmpty ? 0 : POLLOUT)));
}

// The socket's end, passed on: as if the stream's closeWrite() had been called.
void Owner::sendBridgeEOF(Chan& c) {
  {
    std::lock_guard lk(c.st->mu);
    c.st->writeClosed = true;
  }
  ssh_channel_send_eof(c.ch);
  c.eofSent = true;
}

bool Owner::drainToSocket(Chan& c) {
  if (c.sockFailed) return false;
  std::lock_guard lk(c.st->mu);
  while (!c.st->in.empty()) {
    ssize_t n = ::send(c.fd, c.st->in.data(), c.st->in.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      c.st->in.consume(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      c.sockFailed = true;
      return false;
    }
  }
  return true;
}

// Called only between rounds of the event loop (never from inside ssh_event_dopoll).
// The socket stays in the loop while bridged, with no events asked for when there is nothing to
// do: a hang-up (close() from another thread shuts the socket down) is still seen.
void Owner::setBridgeEvents(Chan& c, short events) {
  if ((c.fdAdded && events == c.fdEvents) || event_ == nullptr) return;
  if (c.fdAdded) ssh_event_remove_fd(event_, c.fd);
  c.fdAdded = false;
  if (ssh_event_add_fd(event_, c.fd, events, &Owner::onBridgeFd, &c) != SSH_OK) {
    endBridge(c, static_cast<int>(BridgeEnd::closed));
    return;
  }
  c.fdAdded = true;
  c.fdEvents = events;
}

void Owner::endBridge(Chan& c, int why) {
  if (c.bridgeOver) return;
  c.bridgeOver = true;
  c.bridged = false;
  if (c.fdAdded && event_ != nullptr) ssh_event_remove_fd(event_, c.fd);
  c.fdAdded = false;
  {
    std::lock_guard lk(c.st->mu);
    c.st->bridgeEnded = true;
    c.st->bridgeEnd = why;
  }
  c.st->bridgeDone.notify_all();
  dirty_.push_back(c.id);
}

void Owner::openDirectTcpip(const std::string& host, int port, const std::string& origHost, int origPort,
                            Clock::time_point deadline, OpenDone done) {
  if (tornDown_ || !alive()) {
    done(sessionError());
    return;
  }
  ssh_channel ch = ssh_channel_new(session_);
  if (ch == nullptr) {
    done(base::Error("ssh: cannot open a channel: " + sessionError().message()));
    return;
  }
  Chan* c = attach(ch);
  c->open = false;
  auto p = std::make_unique<PendingOpen>();
  p->chan = c;
  p->host = host;
  p->port = port;
  p->origHost = origHost;
  p->origPort = origPort;
  p->deadline = deadline;
  p->done = std::move(done);
  opens_.push_back(std::move(p));
  retryOpens();
}

void Owner::retryOpens() {
  for (size_t i = 0; i < opens_.size();) {
    PendingOpen& p = *opens_[i];
    Chan& c = *p.chan;
    int rc = ssh_channel_open_forward(c.ch, p.host.c_str(), p.port, p.origHost.c_str(), p.origPort);
    if (rc == SSH_AGAIN && Clock::now() < p.deadline && alive()) {
      ++i;
      continue;
    }
    std::unique_ptr<PendingOpen> done = std::move(opens_[i]);
    opens_.erase(opens_.begin() + static_cast<std::ptrdiff_t>(i));
    if (rc == SSH_OK) {
      c.open = true;
      done->done(std::shared_ptr<base::Stream>(std::make_shared<ChannelStream>(c.st)));
      dirty_.push_back(c.id);  // data may have come with the confirmation
      continue;
    }
    base::Error err = rc == SSH_AGAIN ? (alive() ? base::Error("ssh: channel open timed out", base::ErrorKind::timeout)
                                                 : sessionError())
                                      : sessionError();
    release(c);
    done->done(err);
  }
}

void Owner::keepalive(std::function<void(base::Error)> done) {
  if (tornDown_ || !alive()) {
    done(sessionError());
    return;
  }
  keepaliveWaiters_.push_back(std::move(done));
  if (!keepalivePending_) {
    keepalivePending_ = true;
    ssh_send_keepalive(session_);
  }
  probeKeepalive();
}

// ssh_send_keepalive() hides the answer, and the function that waits for global-request answers is
// not exported. Every exported global request shares one pending-request state, though, and
// ssh_channel_cancel_forward() called while a request is pending sends nothing: it only collects
// the pending answer (SSH_AGAIN while none has come). So it serves as the probe. When the answer
// was already consumed inside ssh_send_keepalive() (common on loopback, where the peer answers
// before libssh's own zero-timeout poll), nothing is pending and the probe sends one
// "cancel-tcpip-forward" request of its own; its answer (a refusal from the hub) tells the same.
void Owner::probeKeepalive() {
  if (!keepalivePending_) return;
  int rc = ssh_channel_cancel_forward(session_, nullptr, 0);
  if (rc == SSH_AGAIN) return;
  base::Error result;
  if (rc != SSH_OK && !alive()) result = sessionError();  // an answer that declines still counts as alive
  keepalivePending_ = false;
  auto waiters = std::move(keepaliveWaiters_);
  keepaliveWaiters_.clear();
  for (auto& w : waiters) w(result);
}

bool Owner::post(std::function<void()> fn) {
  {
    std::lock_guard lk(mu_);
    if (ended_) return false;
    commands_.push_back(std::move(fn));
  }
  waker_->wake();
  return true;
}

void Owner::stop() {
  {
    std::lock_guard lk(mu_);
    stopAsked_ = true;
  }
  waker_->wake();
}

int Owner::pollTimeoutMs() const {
  bool any = false;
  Clock::time_point next{};
  auto consider = [&](Clock::time_point t) {
    if (!any || t < next) next = t;
    any = true;
  };
  for (const auto& p : opens_) consider(p->deadline);
  for (const auto& [id, c] : chans_)
    if (c->lingering) consider(c->lingerUntil);
  if (!keepaliveWaiters_.empty()) consider(Clock::now() + std::chrono::milliseconds(200));
  if (!any) return -1;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, 60'000));
}

void Owner::dispatch() {
  std::vector<uint32_t> ids = waker_->take();
  std::deque<std::function<void()>> commands;
  {
    std::lock_guard lk(mu_);
    commands.swap(commands_);
  }
  for (auto& fn : commands) fn();

  for (const auto& [id, c] : chans_)
    if (c->writeBlocked || c->lingering) ids.push_back(id);
  ids.insert(ids.end(), dirty_.begin(), dirty_.end());
  dirty_.clear();
  // Serving a channel can run libssh's packet handling, whose callbacks mark more channels.
  while (!ids.empty()) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    for (uint32_t id : ids) {
      auto it = chans_.find(id);
      if (it != chans_.end()) service(*it->second);
    }
    ids.swap(dirty_);
    dirty_.clear();
  }

  if (!opens_.empty()) retryOpens();
  probeKeepalive();

  auto adopted = std::move(adopted_);
  adopted_.clear();
  for (auto& s : adopted)
    if (onChannel) onChannel(std::move(s));
}

base::Error Owner::run() {
  if (event_ == nullptr) {
    teardown(base::Error("ssh: cannot set up the event loop"));
    return base::Error("ssh: cannot set up the event loop");
  }
  base::Error why;
  int pollErrors = 0;
  for (;;) {
    dispatch();
    {
      std::lock_guard lk(mu_);
      if (stopAsked_) break;
    }
    if (!alive()) {
      why = sessionError();
      break;
    }
    int rc = ssh_event_dopoll(event_, pollTimeoutMs());
    // SSH_ERROR also comes from an interrupted poll; only a dead session (or an endless run of
    // errors) ends the loop.
    if (rc == SSH_ERROR && (!alive() || ++pollErrors > 1000)) {
      why = sessionError();
      break;
    }
    if (rc != SSH_ERROR) pollErrors = 0;
  }
  teardown(why ? why : base::Error("ssh: connection closed"));
  return why;
}

void Owner::teardown(const base::Error& why) {
  if (tornDown_) return;
  tornDown_ = true;
  {
    std::lock_guard lk(mu_);
    ended_ = true;
  }
  endError_ = why;
  for (auto& p : opens_) p->done(why);
  opens_.clear();
  for (auto& w : keepaliveWaiters_) w(why);
  keepaliveWaiters_.clear();
  adopted_.clear();
  for (auto& [id, c] : chans_) {
    {
      std::lock_guard lk(c->st->mu);
      if (!c->st->inEOF && !c->st->inError) c->st->inError = why;
      if (!c->st->outError) c->st->outError = why;
      c->st->out.clear();
    }
    c->st->readable.notify_all();
    c->st->writable.notify_all();
    ssh_remove_channel_callbacks(c->ch, &c->cb);
    bool bridgeAsked;
    {
      std::lock_guard lk(c->st->mu);
      bridgeAsked = c->st->bridgeFd >= 0;
    }
    if (bridgeAsked) endBridge(*c, static_cast<int>(BridgeEnd::closed));
  }
  chans_.clear();  // the channels themselves go with the session
  if (event_ != nullptr) {
    if (wakeFdAdded_) ssh_event_remove_fd(event_, waker_->fd());
    if (sessionAdded_) ssh_event_remove_session(event_, session_);
    ssh_event_free(event_);
    event_ = nullptr;
  }
  waker_->stop();
  if (session_ != nullptr) {
    if (ssh_is_connected(session_)) ssh_disconnect(session_);
    ssh_free(session_);
    session_ = nullptr;
  }
  // Commands posted before the end still run, so their callers get an answer: with the session
  // gone, each fails at once.
  std::deque<std::function<void()>> commands;
  {
    std::lock_guard lk(mu_);
    commands.swap(commands_);
  }
  for (auto& fn : commands) fn();
}

}  // namespace ssh::detail
