#include "src/ssh/bridge.h"

#include "src/ssh/channel.h"

namespace ssh {

struct Bridge::Impl {
  std::shared_ptr<ChannelStream> channel;  // keeps the stream (and so the channel) alive while bridged
  std::shared_ptr<detail::ChannelState> st;
};

Bridge::Bridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Bridge::~Bridge() {
  close();
  (void)wait();
}

std::unique_ptr<Bridge> Bridge::start(const std::shared_ptr<ChannelStream>& channel, net::SocketHandle fd,
                                      BridgeMode mode, std::function<void()> onEnd,
                                      std::chrono::milliseconds stallLimit, BridgeWatch watch) {
  if (channel == nullptr || fd < 0) return nullptr;
  std::shared_ptr<detail::ChannelState> st = channel->state();
  bool notify;
  {
    std::lock_guard lk(st->mu);
    // The owner sets outError on every channel when the connection ends, under this lock: a bridge
    // asked for after that would never be seen, so it is refused here.
    // One bridge at a time; once one has ended, the channel may be bridged again.
    if (st->closed || st->outError || st->inError || st->inEOF || st->writeClosed ||
        (st->bridge.fd >= 0 && !st->bridge.ended)) {
      return nullptr;
    }
    st->bridge.fd = fd;
    ++st->bridge.generation;
    st->bridge.stop = false;
    st->bridge.ended = false;
    st->bridge.end = BridgeEnd::closed;
    st->bridge.mode = mode;
    st->bridge.stallLimit = stallLimit;
    st->bridge.onEnd = std::move(onEnd);
    st->bridge.watch = std::move(watch);
    notify = st->askLocked();
  }
  if (notify) st->waker->notify(st->id);
  auto impl = std::make_unique<Impl>();
  impl->channel = channel;
  impl->st = std::move(st);
  return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

BridgeEnd Bridge::wait() {
  detail::ChannelState& st = *impl_->st;
  std::unique_lock lk(st.mu);
  st.bridge.done.wait(lk, [&] { return st.bridge.ended; });
  return st.bridge.end;
}

void Bridge::close() {
  detail::ChannelState& st = *impl_->st;
  bool notify;
  {
    std::lock_guard lk(st.mu);
    if (st.bridge.ended || st.bridge.stop) return;
    st.bridge.stop = true;
    notify = st.askLocked();
  }
  if (notify) st.waker->notify(st.id);
}

}  // namespace ssh
