// A bridge between a channel and a TCP socket, run by the connection's owner thread itself: the
// owner waits on the socket in its own event loop, reads it only while the channel's window has
// room, and writes the channel's data straight to the socket. No thread per direction, no hand-off.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "src/base/stream.h"
#include "src/net/socket.h"

namespace ssh {

/// Why a bridge ended.
enum class BridgeEnd {
  socket,   ///< the socket reached its end of stream (the channel got EOF, in BridgeMode::both), failed,
            ///< or stalled (BridgeMode::lent)
  channel,  ///< the peer sent EOF (BridgeMode::both: once every byte went to the socket) or closed the channel
  closed,   ///< close() was called, the channel stream was closed, or the connection ended
  stopped,  ///< the watch's fromSocket kept back some of the socket's bytes (BridgeMode::lent: the
            ///< channel stays open, without EOF, as for a socket end)
};

/// What the bridge's starter sees of the bytes as the owner carries them: hooks the owner runs on
/// its own thread, in the order the bytes pass. They must be quick and must not use the channel;
/// what they keep is the starter's to read once wait() has returned. Either may be empty.
struct BridgeWatch {
  /// The channel's bytes (the peer's) as they are taken for the socket.
  std::function<void(std::string_view)> fromChannel;
  /// The socket's bytes before they go to the channel: how many of them go (from the first). Fewer
  /// than all ends the bridge (BridgeEnd::stopped) once those have been written; the rest is dropped.
  std::function<size_t(std::string_view)> fromSocket;
};

/// Which way the owner carries bytes.
enum class BridgeMode {
  both,             ///< both ways; the socket's end sends EOF on the channel
  lent,             ///< both ways, for a while (a game between a player's visits to the menu): the
                    ///< stream's reader waits for the bridge and reads nothing meanwhile. The socket's
                    ///< end leaves the channel open, without EOF, and what the channel received that the
                    ///< socket did not take stays for the stream's reader; the peer's EOF or close ends the
                    ///< bridge (BridgeEnd::channel) once every byte before it is on the socket
};

/// Queues lastBytes on a channel of this SSH layer as its last output, whatever room its queue has
/// (a bridge on it ends), and closes it: the bytes go out before the channel does, unless the
/// peer's window stays shut past the close linger. Never waits. False when channel is not a channel
/// of this layer (nothing done).
bool closeWith(base::Stream& channel, std::string_view lastBytes);

/// Waits until what was written to a channel of this SSH layer has gone to the connection (its
/// queue is empty), the channel has closed or failed, or limit has passed. Returns at once for
/// another kind of stream. For a short answer that should reach the peer before slow work starts.
void waitSent(base::Stream& channel, std::chrono::milliseconds limit);

class Bridge {
 public:
  /// Starts carrying bytes both ways between channel and fd, a connected TCP socket (non-blocking on
  /// Windows, as net::TcpConn keeps it). Bytes already written to the channel go out first; bytes the channel has received and nobody read go to the
  /// socket first. The caller keeps owning fd and must not close it (shutdown is fine) before
  /// wait() has returned; nothing else may read or write the channel meanwhile.
  /// Null when channel is not a channel of this SSH layer, or is closed, ended or failed already:
  /// then copy the bytes some other way.
  /// onEnd, when given, runs on the owner thread as the bridge ends, before wait() returns; it must
  /// be quick and must not use the channel (waking a waiting thread is what it is for).
  /// BridgeMode::lent takes stallLimit: channel bytes that wait
  /// that long for a socket taking none of them end the bridge (BridgeEnd::socket) and are dropped
  /// (zero: no limit). watch, when given, sees the bytes as they pass (BridgeWatch).
  static std::unique_ptr<Bridge> start(const std::shared_ptr<base::Stream>& channel, net::SocketHandle fd,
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
