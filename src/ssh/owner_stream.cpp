// The owner's side of a channel stream: libssh's callbacks, the inbound backpressure (bytes that do
// not fit stay with libssh and are pulled once the reader made room) and the outbound window.
#include <algorithm>
#include <cstring>

#include "src/ssh/owner_channel.h"

namespace ssh::detail {

// libssh offers everything it buffers for the channel (earlier held bytes first); we take what
// fits and leave the rest with libssh, which then stops opening the peer's window.
int Owner::onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* userdata) {
  auto* c = static_cast<Chan*>(userdata);
  if (isStderr) return static_cast<int>(len);  // no extended data on our channels: dropped
  const char* bytes = static_cast<const char*>(data);
  size_t taken = c->bridge.active ? c->owner->takeForBridge(*c, bytes, len) : c->owner->takeForStream(*c, bytes, len);
  return static_cast<int>(taken);
}

// Into the inbound queue as far as it has room; the rest is pulled by pullHeld() later.
size_t Owner::takeForStream(Chan& c, const char* data, size_t len) {
  ChannelState& st = *c.st;
  size_t taken;
  {
    std::lock_guard lk(st.mu);
    if (st.closed) {
      taken = len;  // nobody reads any more
    } else {
      size_t room = st.in.size() < kInboundLimit ? kInboundLimit - st.in.size() : 0;
      taken = std::min(room, len);
      st.in.append(data, taken);
    }
    st.held = len - taken;
  }
  if (taken > 0) st.readable.notify_all();
  return taken;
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

void Owner::pullHeld(Chan& c) {
  // Everything at once: ssh_channel_read reopens the peer's window whatever libssh still holds,
  // so pulling a little at a time would let the held bytes grow without bound.
  // The owner is the only writer of held (under the lock, for the reader's wantsPullLocked), so
  // it reads it here without the lock.
  while (c.st->held > 0) {
    uint32_t want = static_cast<uint32_t>(std::min(c.st->held, scratch_.size()));
    int n = ssh_channel_read_nonblocking(c.ch, scratch_.data(), want, 0);
    if (n <= 0) {
      std::lock_guard lk(c.st->mu);
      c.st->held = 0;
      if (n < 0 && !c.st->inError) c.st->inError = sessionError();
      break;
    }
    if (c.bridge.active && c.bridge.watch.fromChannel) {
      c.bridge.watch.fromChannel(std::string_view(scratch_.data(), static_cast<size_t>(n)));
    }
    {
      std::lock_guard lk(c.st->mu);
      if (!c.st->closed) c.st->in.append(scratch_.data(), static_cast<size_t>(n));
      c.st->held -= std::min(c.st->held, static_cast<size_t>(n));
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

// The reader's side of a stream: held bytes pulled once it made room, then the peer's EOF.
void Owner::serviceStreamInput(Chan& c) {
  ChannelState& st = *c.st;
  bool userClosed, pull;
  {
    std::lock_guard lk(st.mu);
    userClosed = st.closed;
    pull = st.wantsPullLocked();
  }
  if (pull) pullHeld(c);
  if (c.eofSeen && !c.stream.eofDelivered && (c.st->held == 0 || userClosed)) {
    c.stream.eofDelivered = true;
    {
      std::lock_guard lk(st.mu);
      st.inEOF = true;
    }
    st.readable.notify_all();
  }
}

// A stream's bytes: pull held input, deliver EOF, send output. Rules:
// - EOF reaches the reader only after every byte libssh held has been delivered.
// - After the peer closed the channel, writes fail (the bytes would go nowhere).
void Owner::serviceStream(Chan& c) {
  ChannelState& st = *c.st;
  serviceStreamInput(c);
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
  closeCheck(c);
}

}  // namespace ssh::detail
