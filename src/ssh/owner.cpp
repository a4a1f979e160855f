#include "src/ssh/owner.h"

#include <algorithm>

#include "src/ssh/bridge.h"
#include "src/ssh/owner_channel.h"

namespace ssh::detail {

Owner::Owner(SessionHandle session) : session_(std::move(session)), waker_(std::make_shared<Waker>()) {
  scratch_.resize(kWriteChunk);
  if (waker_->fd() < 0) return;
  event_.reset(ssh_event_new());
  if (event_ == nullptr) return;
  if (ssh_event_add_fd(event_.get(), static_cast<socket_t>(waker_->fd()), net::kPollIn, &Owner::onWakeFd, this) != SSH_OK ||
      ssh_event_add_session(event_.get(), session_.get()) != SSH_OK) {
    teardown(base::Error("ssh: cannot set up the event loop"));
    return;
  }
  wakeFdAdded_ = true;
  sessionAdded_ = true;
}

Owner::~Owner() { teardown(base::Error("ssh: connection closed")); }

bool Owner::alive() const {
  if (session_ == nullptr) return false;
  int status = ssh_get_status(session_.get());
  return (status & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0 && ssh_is_connected(session_.get()) != 0;
}

base::Error Owner::sessionError() const {
  if (session_ == nullptr) return endError_ ? endError_ : base::Error("ssh: connection closed");
  const char* text = ssh_get_error(session_.get());
  if (text == nullptr || *text == '\0') return base::Error("ssh: connection closed");
  return base::Error(std::string("ssh: ") + text);
}

int Owner::onWakeFd(socket_t, int, void* userdata) {
  // The wake-up socket is emptied by Waker::take() in dispatch(); nothing to do here but return.
  (void)userdata;
  return 0;
}

void Owner::pollOnce(std::chrono::milliseconds timeout) {
  if (event_ == nullptr) return;
  int ms = timeout.count() < 0 ? -1 : static_cast<int>(std::min<int64_t>(timeout.count(), 1'000'000));
  ssh_event_dopoll(event_.get(), ms);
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

std::shared_ptr<ChannelStream> Owner::adopt(ssh_channel channel) {
  return std::make_shared<ChannelStream>(attach(channel)->st);
}

void Owner::adoptAccepted(ssh_channel channel) {
  Chan* c = attach(channel);
  {
    std::lock_guard lk(c->st->mu);
    c->st->awaitingStart = true;
    c->st->writeLimit = acceptedWriteLimit;
  }
  adopted_.push_back(std::make_shared<ChannelStream>(c->st));
}

size_t Owner::awaitingStart() const {
  size_t n = 0;
  for (const auto& [id, c] : chans_) {
    std::lock_guard lk(c->st->mu);
    if (c->st->awaitingStart && !c->st->closed) ++n;
  }
  return n;
}

// What a channel does next, after anything happened to it: its bridge or its stream moves the
// bytes, and closeCheck() decides on our EOF and the channel's release.
void Owner::service(Chan& c) {
  if (!c.open) return;
  ChannelState& st = *c.st;
  bool userClosed, bridgeAsked, bridgeStop;
  {
    std::lock_guard lk(st.mu);
    st.asked = false;
    userClosed = st.closed;
    bridgeAsked = st.bridge.fd >= 0;
    bridgeStop = st.bridge.stop;
    if (bridgeAsked) takeBridgeLocked(c);
  }
  if (bridgeAsked && !c.bridge.over) {
    if (userClosed || bridgeStop) {
      endBridge(c, BridgeEnd::closed);
      return;  // endBridge() marked the channel: it is served again as a stream
    }
    c.bridge.active = true;
    serviceBridge(c);
    return;
  }
  serviceStream(c);
}

// With the channel's lock held: a bridge asked for since the last one ended becomes the channel's.
void Owner::takeBridgeLocked(Chan& c) {
  ChannelState& st = *c.st;
  if (st.bridge.generation == c.bridge.generation) return;
  c.bridge = Chan::BridgeSide{};
  c.bridge.generation = st.bridge.generation;
  c.bridge.fd = st.bridge.fd;
  c.bridge.lent = st.bridge.mode == BridgeMode::lent;
  c.bridge.stallLimit = st.bridge.stallLimit;
  c.bridge.onEnd = std::move(st.bridge.onEnd);
  st.bridge.onEnd = nullptr;
  c.bridge.watch = std::move(st.bridge.watch);
  st.bridge.watch = BridgeWatch{};
}

// The one place that decides our EOF and the end of a channel. Rules:
// - EOF goes out once the writing side is closed (the stream's closeWrite(), or the end of a
//   bridge's socket) and every queued byte has gone out; never after the peer closed.
// - A channel that its worker closed is released once its queued output is out (a refusal
//   message written just before close() must arrive) and its hold has passed (the message stays
//   in front of the player that long: a member BBS redraws its own screen as soon as the channel
//   closes), once the peer closed, or after kCloseLinger while the peer's window stays shut. A
//   bridge is ended before that (service()).
void Owner::closeCheck(Chan& c) {
  ChannelState& st = *c.st;
  bool writeClosed, userClosed, outEmpty;
  std::chrono::milliseconds hold{0};
  {
    std::lock_guard lk(st.mu);
    writeClosed = st.writeClosed;
    userClosed = st.closed;
    outEmpty = st.out.empty();
    hold = st.hold;
  }
  if (writeClosed && outEmpty && !c.eofSent && !c.remoteClosed) {
    ssh_channel_send_eof(c.ch);
    c.eofSent = true;
  }
  if (!userClosed || c.bridge.active) return;
  const Clock::time_point now = Clock::now();
  // The hold counts from when the last byte went out, not from the close: a hub busy telling many
  // players at once (a stop) must not eat into the time each of them has to read it.
  if (hold.count() > 0 && outEmpty && !c.stream.holdStarted) {
    c.stream.holdStarted = true;
    c.stream.holdUntil = now + hold;
  }
  c.stream.holding = c.stream.holdStarted && now < c.stream.holdUntil;
  if ((outEmpty && !c.stream.holding) || c.remoteClosed || (c.stream.lingering && now >= c.stream.lingerUntil)) {
    release(c);  // c is gone
    return;
  }
  if (!outEmpty && !c.stream.lingering) {
    c.stream.lingering = true;
    c.stream.lingerUntil = now + kCloseLinger;
  }
}

void Owner::release(Chan& c) {
  if (c.bridge.active) endBridge(c, BridgeEnd::closed);
  ssh_remove_channel_callbacks(c.ch, &c.cb);
  ssh_channel_free(c.ch);  // sends EOF and CLOSE if still open; libssh keeps it until the peer's CLOSE
  chans_.erase(c.id);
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

void Owner::finish() {
  {
    std::lock_guard lk(mu_);
    finishAsked_ = true;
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
  for (const auto& [id, c] : chans_) {
    if (c->stream.lingering) consider(c->stream.lingerUntil);
    if (c->stream.holding) consider(c->stream.holdUntil);
    if (c->bridge.stalled) consider(c->bridge.stallSince + c->bridge.stallLimit);
  }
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
    if (c->writeBlocked || c->stream.lingering || c->stream.holding || c->bridge.stalled) ids.push_back(id);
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
      if (stopAsked_ || (finishAsked_ && chans_.empty() && adopted_.empty())) break;
    }
    if (!alive()) {
      why = sessionError();
      break;
    }
    int rc = ssh_event_dopoll(event_.get(), pollTimeoutMs());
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
      bridgeAsked = c->st->bridge.fd >= 0;
      if (bridgeAsked) takeBridgeLocked(*c);
    }
    if (bridgeAsked) endBridge(*c, BridgeEnd::closed);
  }
  chans_.clear();  // the channels themselves go with the session
  if (event_ != nullptr) {
    if (wakeFdAdded_) ssh_event_remove_fd(event_.get(), static_cast<socket_t>(waker_->fd()));
    if (sessionAdded_) ssh_event_remove_session(event_.get(), session_.get());
    event_.reset();
  }
  waker_->stop();
  session_.reset();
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
