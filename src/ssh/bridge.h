// A bridge between a channel and a TCP socket, run by the connection's owner thread itself: the
// owner waits on the socket in its own event loop, reads it only while the channel's window has
// room, and writes the channel's data straight to the socket. No thread per direction, no hand-off.
#pragma once

#include <memory>

#include "src/base/stream.h"
#include "src/net/socket.h"

namespace ssh {

/// Why a bridge ended.
enum class BridgeEnd {
  socket,   ///< the socket reached its end of stream (the channel got EOF) or failed
  channel,  ///< the peer sent EOF or closed the channel, and every byte went to the socket
  closed,   ///< close() was called, the channel stream was closed, or the connection ended
};

class Bridge {
 public:
  /// Starts carrying bytes both ways between channel and fd, a connected TCP socket (non-blocking on
  /// Windows, as net::TcpConn keeps it). Bytes already
  /// written to the channel go out first; bytes the channel has received and nobody read go to the
  /// socket first. The caller keeps owning fd and must not close it (shutdown is fine) before
  /// wait() has returned; nothing else may read or write the channel meanwhile.
  /// Null when channel is not a channel of this SSH layer, or is closed, ended or failed already:
  /// then copy the bytes some other way.
  static std::unique_ptr<Bridge> start(const std::shared_ptr<base::Stream>& channel, net::SocketHandle fd);
  /// Ends the bridge (if it is still running) and waits for the owner to let go of the socket.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  /// Blocks until the bridge has ended; the owner thread no longer touches the socket then.
  /// Once a socket end has been reported, the channel has had its EOF.
  BridgeEnd wait();
  /// Asks the owner to end the bridge (any thread; wait() then returns BridgeEnd::closed unless it ended already).
  void close();

 private:
  struct Impl;
  explicit Bridge(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ssh
