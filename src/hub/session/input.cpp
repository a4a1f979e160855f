#include "src/hub/session/input.h"

namespace hub {

input::input(base::BufReader& reader) : reader_(reader) {
  base::Result<base::Thread> t = base::startThread([this] { run(); }, base::kSmallStack);
  if (t.ok()) {
    reader_thread_ = std::move(*t);
    return;
  }
  startError_ = t.error();
  std::lock_guard lock(mu_);
  err_ = t.error();
  closed_ = true;
}

input::~input() {
  stop();
  reader_thread_.join();
}

void input::run() {
  // Reads land in one buffer that is never zero-filled. A sink writes straight from it; a queued
  // chunk is a copy of just the bytes read (a key is a byte or a few), so a consumer may keep it.
  auto scratch = std::make_unique_for_overwrite<char[]>(kChunkBytes);
  for (;;) {
    {
      std::unique_lock lock(mu_);
      if (parkAsked_ && !stopped_) {
        parked_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !parkAsked_ || stopped_; });
        parked_ = false;
      }
      if (stopped_) {
        err_ = base::Error::closed();
        closed_ = true;
        changed_.notify_all();
        return;
      }
    }
    base::Result<size_t> n = reader_.read(scratch.get(), kChunkBytes);
    if (n.ok() && *n == 0) continue;  // a paused read: the loop's top parks
    std::unique_lock lock(mu_);
    if (!n.ok()) {
      err_ = n.error();
      closed_ = true;
      changed_.notify_all();
      return;
    }
    const std::string_view got(scratch.get(), *n);
    if (sink_ && ch_.empty() && !stopped_) {
      // Straight to the door; the lock is not held across the write (it may wait for the door).
      Sink sink = sink_;
      sinkBusy_ = true;
      lock.unlock();
      base::Error werr = sink(got);
      lock.lock();
      sinkBusy_ = false;
      if (werr) sink_ = nullptr;
      changed_.notify_all();
      continue;
    }
    changed_.wait(lock, [&] { return ch_.size() < kQueueChunks || stopped_; });
    if (stopped_) {
      err_ = base::Error::closed();
      closed_ = true;
      changed_.notify_all();
      return;
    }
    ch_.emplace_back(got);
    changed_.notify_all();
  }
}

input::Next input::next(std::string& chunk, std::optional<Clock::time_point> deadline,
                        const std::function<bool()>& interrupt) {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!ch_.empty()) {
      chunk = std::move(ch_.front());
      ch_.pop_front();
      changed_.notify_all();
      return Next::chunk;
    }
    if (closed_) return Next::closed;
    if (interrupt && interrupt()) return Next::interrupted;
    if (deadline) {
      if (changed_.wait_until(lock, *deadline) == std::cv_status::timeout && ch_.empty() && !closed_ &&
          !(interrupt && interrupt())) {
        return Next::timedOut;
      }
    } else {
      changed_.wait(lock);
    }
  }
}

bool input::waitForKey(Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return changed_.wait_until(lock, deadline, [&] { return !ch_.empty() || closed_; });
}

void input::wake() {
  std::lock_guard lock(mu_);
  changed_.notify_all();
}

void input::stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  changed_.notify_all();
}

base::Error input::setSink(Sink sink) {
  std::unique_lock lock(mu_);
  // The queued chunks go first, from this thread; the reader queues behind them meanwhile.
  while (!ch_.empty()) {
    std::string chunk = std::move(ch_.front());
    ch_.pop_front();
    changed_.notify_all();
    lock.unlock();
    base::Error werr = sink(chunk);
    lock.lock();
    if (werr) return werr;
  }
  sink_ = std::move(sink);
  return base::Error();
}

void input::clearSink() {
  std::unique_lock lock(mu_);
  sink_ = nullptr;
  changed_.wait(lock, [&] { return !sinkBusy_; });
}

bool input::park(std::deque<std::string>& typed, const std::function<bool()>& stopReads) {
  {
    std::lock_guard lock(mu_);
    parkAsked_ = true;
  }
  if (!stopReads()) {
    unpark();
    return false;
  }
  std::unique_lock lock(mu_);
  for (;;) {
    // Taking the queue also frees a reader that waits for room with its last chunk.
    while (!ch_.empty()) {
      typed.push_back(std::move(ch_.front()));
      ch_.pop_front();
    }
    changed_.notify_all();
    if (parked_ || closed_) return true;
    changed_.wait(lock);
  }
}

void input::unpark() {
  std::lock_guard lock(mu_);
  parkAsked_ = false;
  changed_.notify_all();
}

base::Error input::err() const {
  std::lock_guard lock(mu_);
  return err_;
}

std::unique_ptr<input> newInput(base::BufReader& reader) { return std::make_unique<input>(reader); }

}  // namespace hub
