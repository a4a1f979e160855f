// A channel of this SSH layer as worker threads see it: a byte stream (blocking read and write,
// closeWrite, close) plus what only a channel can do: mark its start, wait until its output went,
// close with last bytes whatever room it has. The connection's owner thread (owner.h) does the
// libssh work behind it; a bridge (bridge.h) lets that thread carry the channel to a TCP socket.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "src/base/error.h"
#include "src/base/stream.h"

namespace ssh {

namespace detail {
struct ChannelState;
}

class ChannelStream : public base::Stream {
 public:
  explicit ChannelStream(std::shared_ptr<detail::ChannelState> state);
  ~ChannelStream() override;
  ChannelStream(const ChannelStream&) = delete;
  ChannelStream& operator=(const ChannelStream&) = delete;

  base::Result<size_t> read(char* buf, size_t len) override;
  /// Writes all of data, or fails. A write that waits for room longer than the write limit, the peer
  /// taking nothing meanwhile (it has stopped reading), fails with a timeout and closes the
  /// channel, as close() does.
  base::Error write(std::string_view data) override;
  base::Error closeWrite() override;
  void close() override;
  void setReadDeadline(Deadline deadline) override;

  /// How long a write may wait for room in the channel's queue while the peer takes nothing (zero:
  /// no limit, the default of a channel this side opened; ServerSettings::channelWriteLimit for
  /// accepted ones).
  void setWriteLimit(std::chrono::milliseconds limit);
  /// Tells the connection of an accepted channel that its worker has read the channel's start: from
  /// now on it no longer counts against ServerSettings::maxUnstartedChannels (nor does a closed one).
  void markStarted();
  /// Waits until what was written has gone to the connection (the queue is empty), the channel has
  /// closed or failed, or limit has passed. For a short answer that should reach the peer before
  /// slow work starts.
  void waitSent(std::chrono::milliseconds limit);
  /// Queues lastBytes as the channel's last output, whatever room its queue has (a bridge on it
  /// ends), and closes it: the bytes go out before the channel does, unless the peer's window
  /// stays shut past the close linger. The channel ends for its workers at once (as close() does)
  /// but stays open towards the peer for hold more, counted from when the last byte went out
  /// (unless the peer closes it first), so that what was written last is in front of a person at
  /// the peer's end that long however busy the hub is. A channel closed already keeps its own
  /// close. Never waits.
  void closeWith(std::string_view lastBytes, std::chrono::milliseconds hold = {});

  /// The state shared with the owner thread (for the SSH layer itself).
  const std::shared_ptr<detail::ChannelState>& state() const { return st_; }

 private:
  std::shared_ptr<detail::ChannelState> st_;
};

}  // namespace ssh
