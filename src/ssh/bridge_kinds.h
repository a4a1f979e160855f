// The kinds a bridge (bridge.h) is described by: which way it carries, why it ended, and what its
// starter sees of the bytes. Apart from bridge.h so that the channel state (channel.h) can hold a
// bridge's request without the bridge's interface.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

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

}  // namespace ssh
