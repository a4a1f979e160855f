// The owner's view of one channel (internal to src/ssh; owner thread only). What libssh and the
// peer have done with the channel is common to both ways of carrying its bytes; each way keeps its
// own small state: a stream (channel.h) that worker threads read and write, or a bridge (bridge.h)
// in which the owner itself carries the bytes to and from a socket.
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <functional>
#include <memory>
#include <string>

#include "src/ssh/channel.h"
#include "src/ssh/owner.h"

namespace ssh::detail {

/// How long a closed channel may still spend sending its queued output before it is dropped.
inline constexpr std::chrono::seconds kCloseLinger{10};
/// Bytes handed to one ssh_channel_write (libssh splits them into packets).
inline constexpr size_t kWriteChunk = 64 * 1024;

// Lives in chans_ from attach() to release(); libssh's callbacks point at it, so release() removes
// them before the channel is freed.
struct Owner::Chan {
  Owner* owner = nullptr;
  uint32_t id = 0;
  ssh_channel ch = nullptr;
  ssh_channel_callbacks_struct cb{};
  std::shared_ptr<ChannelState> st;
  bool open = true;           // false while a client open is pending
  bool eofSeen = false;       // the peer sent EOF (or closed)
  bool remoteClosed = false;  // the peer closed the channel
  bool eofSent = false;       // our EOF went out
  bool writeBlocked = false;  // output waits for the peer's window

  /// Carried by worker threads through the channel's stream.
  struct StreamSide {
    bool eofDelivered = false;        // the reader has been told of the peer's EOF
    bool lingering = false;           // closed by its worker while output still waits to go out
    Clock::time_point lingerUntil{};  // when the waiting output is dropped
    bool holdStarted = false;         // closed with a hold (ChannelState::hold), and its output is out
    bool holding = false;             // ... and the hold has not passed
    Clock::time_point holdUntil{};    // when the hold ends
  } stream;

  /// Carried by the owner between the channel and a socket.
  struct BridgeSide {
    unsigned generation = 0;  // which of the channel's bridges this is
    bool active = false;      // the owner carries the bytes; onData writes to the socket
    bool lent = false;           // BridgeMode::lent: the socket's end leaves the channel to the stream
    std::chrono::milliseconds stallLimit{0};  // BridgeMode::lent: how long bytes may wait for the socket
    bool stalled = false;        // bytes wait for the socket, which has taken none since stallSince
    Clock::time_point stallSince{};
    std::function<void()> onEnd;  // run as the bridge ends
    BridgeWatch watch;            // sees the bytes as they pass
    bool over = false;        // the bridge has ended (or was refused)
    net::SocketHandle fd = net::kNoSocket;  // the socket (owned by the bridge's caller)
    bool fdAdded = false;     // the socket is in the event loop (from the start of the bridge to its end)
    short fdEvents = 0;       // what the event loop waits for on it (hang-ups and errors always come)
    bool hangup = false;      // the event loop saw the socket hang up or fail
    bool sockEOF = false;     // the socket's input ended (or failed)
    bool sockFailed = false;  // a write to the socket failed
  } bridge;
};

/// A client's "direct-tcpip" open that waits for the server's answer.
struct Owner::PendingOpen {
  Chan* chan = nullptr;
  std::string host, origHost;
  int port = 0, origPort = 0;
  Clock::time_point deadline;
  OpenDone done;
};

}  // namespace ssh::detail
