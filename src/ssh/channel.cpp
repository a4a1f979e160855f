/*
 * Carries bytes and requests between worker threads and a connection's owner thread. A worker
 * changes the shared ChannelState under its mutex, and askLocked() says whether the owner still
 * has to be told; if so, notify() follows once that mutex is released. The Waker gathers the
 * channel ids behind a single signal until the owner collects them with take(). Readers and
 * writers sleep on the state's condition variables, and close() wakes both kinds while leaving
 * queued output for the owner to send.
 */
#include "src/ssh/channel.h"

#include <cstdint>

namespace ssh::detail {

Waker::Waker() {
  if (auto made = net::Wakeup::make(); made.ok()) wakeup_ = std::move(*made);
}

Waker::~Waker() { stop(); }

// Signals are merged: ten notify() calls before the next take() raise the socket once and leave
// ten ids in the list.
void Waker::signalLocked() {
  if (signaled_ || stopped_ || !wakeup_) return;
  signaled_ = true;
  wakeup_->signal();
}

void Waker::notify(uint32_t channelId) {
  std::lock_guard lk(mu_);
  if (stopped_) return;
  dirty_.push_back(channelId);
  signalLocked();
}

void Waker::wake() {
  std::lock_guard lk(mu_);
  signalLocked();
}

// Draining, clearing the flag and swapping the list share one lock, so an id added later finds
// signaled_ false and raises a fresh signal.
std::vector<uint32_t> Waker::take() {
  std::vector<uint32_t> ids;
  std::lock_guard lk(mu_);
  if (signaled_ && wakeup_) wakeup_->drain();
  signaled_ = false;
  ids.swap(dirty_);
  return ids;
}

void Waker::stop() {
  std::lock_guard lk(mu_);
  if (stopped_) return;
  stopped_ = true;
  dirty_.clear();
  wakeup_.reset();
}

}  // namespace ssh::detail

namespace ssh {

using detail::kOutboundLimit;

ChannelStream::ChannelStream(std::shared_ptr<detail::ChannelState> state) : st_(std::move(state)) {}

ChannelStream::~ChannelStream() { close(); }

// Queued bytes come before EOF and errors, so whatever arrived ahead of a lost connection is still
// read; close() drops them instead.
base::Result<size_t> ChannelStream::read(char* buf, size_t len) {
  if (len == 0) return size_t{0};
  std::unique_lock lk(st_->mu);
  for (;;) {
    if (st_->closed) return base::Error::closed();
    if (!st_->in.empty()) {
      size_t n = st_->in.pop(buf, len);
      // Checked after the pop, which may have made the room: with 100 KiB held, a queue of 200 KiB
      // asks for nothing, but at 156 KiB the sum is 256 KiB and the owner is asked.
      bool notify = st_->wantsPullLocked() && st_->askLocked();
      lk.unlock();
      if (notify) st_->waker->notify(st_->id);
      return n;
    }
    if (st_->inEOF) return base::Error::eof();
    if (st_->inError) return st_->inError;
    if (!st_->readDeadline) {
      st_->readable.wait(lk);
    } else if (st_->readable.wait_until(lk, *st_->readDeadline) == std::cv_status::timeout) {
      // Bytes, the end or a close that came with the deadline still win.
      if (st_->closed || !st_->in.empty() || st_->inEOF || st_->inError) continue;
      return base::Error::timeout();
    }
  }
}

void ChannelStream::setReadDeadline(Deadline deadline) {
  std::lock_guard lk(st_->mu);
  st_->readDeadline = deadline;
}

// The limit applies to each wait, not to the whole call, and a failed write may have queued part
// of data already.
base::Error ChannelStream::write(std::string_view data) {
  std::unique_lock lk(st_->mu);
  const std::chrono::milliseconds limit = st_->writeLimit;
  size_t done = 0;
  do {
    if (st_->closed) return base::Error::closed();
    if (st_->outError) return st_->outError;
    if (st_->writeClosed) return base::Error("write after closeWrite");
    if (st_->out.size() >= kOutboundLimit) {
      if (limit.count() <= 0) {
        st_->writable.wait(lk);
      } else if (st_->writable.wait_for(lk, limit) == std::cv_status::timeout &&
                 st_->out.size() >= kOutboundLimit && !st_->closed && !st_->outError) {
        // The peer has stopped reading: the channel ends here, as if it had closed, so that its
        // reader (the player's session) ends too. What is queued still goes out, within the
        // close linger.
        lk.unlock();
        // close() takes the same mutex, hence the unlock before it.
        close();
        return base::Error("ssh: channel write: the peer took nothing for " + std::to_string(limit.count()) + " ms",
                           base::ErrorKind::timeout);
      }
      continue;
    }
    // With 250 KiB queued, a 10 KiB write appends 6 KiB and goes round again for the other 4.
    size_t n = std::min(data.size() - done, kOutboundLimit - st_->out.size());
    st_->out.append(data.data() + done, n);
    done += n;
    if (st_->askLocked()) {
      lk.unlock();
      st_->waker->notify(st_->id);
      lk.lock();
    }
  } while (done < data.size());
  return base::Error();
}

base::Error ChannelStream::closeWrite() {
  std::unique_lock lk(st_->mu);
  if (st_->closed) return base::Error::closed();
  if (st_->outError) return st_->outError;
  if (st_->writeClosed) return base::Error();
  st_->writeClosed = true;
  bool notify = st_->askLocked();
  lk.unlock();
  if (notify) st_->waker->notify(st_->id);
  return base::Error();
}

void ChannelStream::close() {
  std::unique_lock lk(st_->mu);
  if (st_->closed) return;
  st_->closed = true;
  st_->in.clear();  // unread input is dropped; queued output still goes out before the channel closes
  bool notify = st_->askLocked();
  lk.unlock();
  st_->readable.notify_all();
  st_->writable.notify_all();
  if (notify) st_->waker->notify(st_->id);
}

void ChannelStream::setWriteLimit(std::chrono::milliseconds limit) {
  std::lock_guard lk(st_->mu);
  st_->writeLimit = limit;
}

void ChannelStream::markStarted() {
  std::lock_guard lk(st_->mu);
  st_->awaitingStart = false;
}

// Returns nothing, so the caller can't tell sent output from a timeout or a failure.
void ChannelStream::waitSent(std::chrono::milliseconds limit) {
  std::unique_lock lk(st_->mu);
  st_->writable.wait_for(lk, limit, [&] { return st_->out.empty() || st_->closed || static_cast<bool>(st_->outError); });
}

// The bytes and the hold are set before closed is, so an owner that sees the channel closed finds
// both in place.
void ChannelStream::closeWith(std::string_view lastBytes, std::chrono::milliseconds hold) {
  {
    std::lock_guard lk(st_->mu);
    if (!st_->closed && !st_->outError && !st_->writeClosed) st_->out.append(lastBytes.data(), lastBytes.size());
    if (!st_->closed && hold.count() > 0) st_->hold = hold;
  }
  close();  // asks the owner to look at the channel
}

}  // namespace ssh
