// A bridge between a channel and a TCP socket, run by the connection's owner thread itself: the
// owner waits on the socket in its own event loop, reads it only while the channel's window has
// room, and writes the channel's data straight to the socket. No thread per direction, no hand-off.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "src/ssh/bridge_kinds.h"
#include "src/ssh/channel_stream.h"
#include "src/net/socket.h"

namespace ssh {

class Bridge {
 public:
  /// Starts carrying bytes both ways between channel and fd, a connected TCP socket (non-blocking on
  /// Windows, as net::TcpConn keeps it). Bytes already written to the channel go out first; bytes the channel has received and nobody read go to the
  /// socket first. The caller keeps owning fd and must not close it (shutdown is fine) before
  /// wait() has returned; nothing else may read or write the channel meanwhile.
  /// Null when the channel is closed, ended or failed already.
  /// onEnd, when given, runs on the owner thread as the bridge ends, before wait() returns; it must
  /// be quick and must not use the channel (waking a waiting thread is what it is for).
  /// BridgeMode::lent takes stallLimit: channel bytes that wait
  /// that long for a socket taking none of them end the bridge (BridgeEnd::socket) and are dropped
  /// (zero: no limit). watch, when given, sees the bytes as they pass (BridgeWatch).
  static std::unique_ptr<Bridge> start(const std::shared_ptr<ChannelStream>& channel, net::SocketHandle fd,
                                       BridgeMode mode = BridgeMode::both, std::function<void()> onEnd = {},
                                       std::chrono::milliseconds stallLimit = {}, BridgeWatch watch = {});
  /// Ends the bridge (if it is still running) and waits for the owner to let go of the socket.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  /// Blocks until the bridge has ended; the owner thread no longer touches the socket then.
  /// In BridgeMode::both, once a socket end has been reported, the channel has had its EOF.
  BridgeEnd wait();
  /// Asks the owner to end the bridge (any thread; wait() then returns BridgeEnd::closed unless it ended already).
  void close();

 private:
  struct Impl;
  explicit Bridge(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ssh
