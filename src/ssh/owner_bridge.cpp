// The owner's side of a bridge (bridge.h): the socket takes the place of both workers, and the
// owner pumps it from its own event loop.
// - Channel to socket: onData writes to the socket when nothing waits before its bytes; the rest
//   waits in the inbound queue (and beyond its limit with libssh, as for a stream), and goes out
//   when the socket is writable. Held bytes are pulled only once the queue has gone to the socket.
// - Socket to channel: queued output (the start-up written before the bridge) goes first; then
//   the socket is read only while the peer's window has room, so nothing piles up here.
// - The socket's end sends EOF; the peer's EOF ends the bridge once every byte is on the socket.
// - BridgeMode::lent carries both directions, but the socket's end (or a socket that takes nothing
//   for the stall limit) leaves the channel as it was, with its unsent input for the stream.

#include <algorithm>

#include "src/ssh/bridge.h"
#include "src/ssh/owner_channel.h"

namespace ssh::detail {

// Straight to the socket when nothing waits before these bytes; what it will not take waits in the
// inbound queue (bounded as for a stream) and the rest stays with libssh.
// This runs inside libssh's data callback (onData), and writing the door's socket here is sound:
// the socket is non-blocking, so the send never waits; it is a plain socket call, not a libssh
// call, so the rule that no stream lock is held across libssh holds; and the owner is the only
// thread that touches the socket while the bridge runs. Doing it here rather than after the poll
// saves a player's key a round of the event loop: the key reaches the door within the same wake-up
// that decrypted it.
size_t Owner::takeForBridge(Chan& c, const char* data, size_t len) {
  ChannelState& st = *c.st;
  size_t taken;
  bool more;
  {
    std::lock_guard lk(st.mu);
    size_t sent = 0;
    if (st.in.empty() && !c.bridge.sockFailed && !st.closed) {
      net::IoResult r = net::sendSome(c.bridge.fd, data, len);
      if (r.n > 0) {
        sent = static_cast<size_t>(r.n);
      } else if (r.n < 0 && net::classify(r.error) != net::SocketErrc::wouldBlock) {
        c.bridge.sockFailed = true;
      }
    }
    size_t room = st.in.size() < kInboundLimit ? kInboundLimit - st.in.size() : 0;
    size_t take = std::min(room, len - sent);
    st.in.append(data + sent, take);
    taken = sent + take;
    st.held = len - taken;
    more = !st.in.empty() || c.bridge.sockFailed;
  }
  if (taken > 0 && c.bridge.watch.fromChannel) c.bridge.watch.fromChannel(std::string_view(data, taken));
  if (more) dirty_.push_back(c.id);
  return taken;
}

int Owner::onBridgeFd(socket_t, int revents, void* userdata) {
  auto* c = static_cast<Chan*>(userdata);
  if (revents & net::kPollTrouble) c->bridge.hangup = true;
  c->owner->dirty_.push_back(c->id);
  return 0;
}

void Owner::serviceBridge(Chan& c) {
  ChannelState& st = *c.st;
  constexpr BridgeEnd kSocket = BridgeEnd::socket;
  if (c.bridge.hangup) {
    // Shut down (a close from another thread) or reset: neither direction can go on. The peer
    // still gets EOF when nothing of ours waits to go before it.
    closeWriteForBridge(c);
    endBridge(c, kSocket);
    return;
  }
  bool progressed = false;
  for (;;) {
    if (!drainToSocket(c, &progressed)) {
      endBridge(c, kSocket);
      return;
    }
    bool pull;
    {
      std::lock_guard lk(st.mu);
      pull = st.in.empty() && st.held > 0;
    }
    if (!pull) break;
    pullHeld(c);
  }
  bool inEmpty;
  {
    std::lock_guard lk(st.mu);
    inEmpty = st.in.empty();
  }
  if (c.eofSeen && st.held == 0 && inEmpty) {
    endBridge(c, BridgeEnd::channel);
    return;
  }
  if (socketStalled(c, !inEmpty, progressed)) {
    {
      std::lock_guard lk(st.mu);
      st.in.clear();  // the socket's bytes, which it will not take
    }
    endBridge(c, kSocket);
    return;
  }

  bool canRead = false;
  if (!c.eofSent && !c.remoteClosed) {
    std::optional<BridgeEnd> over = pumpSocketToChannel(c, &canRead);
    if (over == BridgeEnd::socket) {
      closeWriteForBridge(c);
      endBridge(c, kSocket);
      return;
    }
    if (over) {
      endBridge(c, *over);
      return;
    }
  }
  setBridgeEvents(c, static_cast<short>((canRead ? net::kPollIn : 0) | (inEmpty ? 0 : net::kPollOut)));
}

// Socket to channel: the stream's queued output goes first, then the socket is read only while the
// peer's window has room, so nothing piles up here. Returns nothing while the bridge goes on, else the
// BridgeEnd that ends it (BridgeEnd::socket: the socket's input ended and nothing waits to go out);
// *canRead is true when the socket has nothing more for now.
std::optional<BridgeEnd> Owner::pumpSocketToChannel(Chan& c, bool* canRead) {
  ChannelState& st = *c.st;
  *canRead = false;
  flushOut(c);
  bool outEmpty;
  bool failed;
  {
    std::lock_guard lk(st.mu);
    outEmpty = st.out.empty();
    failed = static_cast<bool>(st.outError);
  }
  if (failed) return BridgeEnd::closed;  // the connection is failing
  while (outEmpty && !c.bridge.sockEOF) {
    uint32_t window = ssh_channel_window_size(c.ch);
    if (window == 0) {
      c.writeBlocked = true;  // served again after every round until the window opens
      break;
    }
    size_t want = std::min<size_t>(window, scratch_.size());
    net::IoResult r = net::recvSome(c.bridge.fd, scratch_.data(), want);
    std::ptrdiff_t n = r.n;
    if (n > 0) {
      bool stop = false;
      if (c.bridge.watch.fromSocket) {
        size_t pass = c.bridge.watch.fromSocket(std::string_view(scratch_.data(), static_cast<size_t>(n)));
        if (pass < static_cast<size_t>(n)) {
          n = static_cast<std::ptrdiff_t>(pass);
          stop = true;
        }
      }
      int rc = n > 0 ? ssh_channel_write(c.ch, scratch_.data(), static_cast<uint32_t>(n)) : 0;
      if (rc < 0) return BridgeEnd::closed;
      if (rc < n) {
        std::lock_guard lk(st.mu);
        st.out.append(scratch_.data() + rc, static_cast<size_t>(n - rc));
        c.writeBlocked = true;
        outEmpty = false;
      }
      if (stop) return BridgeEnd::stopped;  // what went before stays queued for the channel
      continue;
    }
    if (n < 0 && net::classify(r.error) == net::SocketErrc::wouldBlock) {
      *canRead = true;
      break;
    }
    c.bridge.sockEOF = true;  // end of stream, or a failed socket: both end this direction
  }
  if (c.bridge.sockEOF && outEmpty) return BridgeEnd::socket;
  return std::nullopt;
}

// The socket's end, passed on as if the stream's closeWrite() had been called, when nothing of
// ours waits to go out before the EOF. closeCheck() sends it before the bridge reports its end, so
// the caller of Bridge::wait() knows the peer has had it. A lent channel stays open: no EOF.
void Owner::closeWriteForBridge(Chan& c) {
  if (c.bridge.lent) return;
  {
    std::lock_guard lk(c.st->mu);
    if (!c.st->out.empty()) return;
    c.st->writeClosed = true;
  }
  closeCheck(c);
}

// BridgeMode::lent with a stall limit: true once bytes have waited that long for a socket that took
// none of them (waiting: bytes wait; progressed: the socket took some in this round).
bool Owner::socketStalled(Chan& c, bool waiting, bool progressed) {
  if (!c.bridge.lent || c.bridge.stallLimit.count() <= 0 || !waiting) {
    c.bridge.stalled = false;
    return false;
  }
  if (!c.bridge.stalled || progressed) {
    c.bridge.stalled = true;
    c.bridge.stallSince = Clock::now();
    return false;
  }
  return Clock::now() - c.bridge.stallSince >= c.bridge.stallLimit;
}

bool Owner::drainToSocket(Chan& c, bool* progressed) {
  if (c.bridge.sockFailed) return false;
  std::lock_guard lk(c.st->mu);
  while (!c.st->in.empty()) {
    net::IoResult r = net::sendSome(c.bridge.fd, c.st->in.data(), c.st->in.size());
    if (r.n > 0) {
      c.st->in.consume(static_cast<size_t>(r.n));
      if (progressed != nullptr) *progressed = true;
    } else if (r.n < 0 && net::classify(r.error) == net::SocketErrc::wouldBlock) {
      break;
    } else {
      c.bridge.sockFailed = true;
      return false;
    }
  }
  return true;
}

// Called only between rounds of the event loop (never from inside ssh_event_dopoll).
// The socket stays in the loop while bridged, with no events asked for when there is nothing to
// do: a hang-up (close() from another thread shuts the socket down) is still seen.
void Owner::setBridgeEvents(Chan& c, short events) {
  if ((c.bridge.fdAdded && events == c.bridge.fdEvents) || event_ == nullptr) return;
  if (c.bridge.fdAdded) ssh_event_remove_fd(event_.get(), static_cast<socket_t>(c.bridge.fd));
  c.bridge.fdAdded = false;
  if (ssh_event_add_fd(event_.get(), static_cast<socket_t>(c.bridge.fd), events, &Owner::onBridgeFd, &c) != SSH_OK) {
    endBridge(c, BridgeEnd::closed);
    return;
  }
  c.bridge.fdAdded = true;
  c.bridge.fdEvents = events;
}

void Owner::endBridge(Chan& c, BridgeEnd why) {
  if (c.bridge.over) return;
  c.bridge.over = true;
  c.bridge.active = false;
  c.bridge.stalled = false;
  if (c.bridge.fdAdded && event_ != nullptr) ssh_event_remove_fd(event_.get(), static_cast<socket_t>(c.bridge.fd));
  c.bridge.fdAdded = false;
  // Before the end is published: the bridge's caller may be gone once wait() has returned.
  if (c.bridge.onEnd) {
    std::function<void()> onEnd = std::move(c.bridge.onEnd);
    c.bridge.onEnd = nullptr;
    onEnd();
  }
  {
    std::lock_guard lk(c.st->mu);
    c.st->bridge.ended = true;
    c.st->bridge.end = why;
  }
  c.st->bridge.done.notify_all();
  dirty_.push_back(c.id);  // served again, as a stream from here on
}

}  // namespace ssh::detail
