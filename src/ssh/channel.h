// The inside of a channel (internal to src/ssh). A channel is shared by two sides:
// - the worker threads, through ChannelStream (channel_stream.h): blocking read, write, closeWrite, close;
// - the connection's owner thread (owner.h), the only one that calls libssh for it.
// They meet in ChannelState: two bounded byte queues and a few flags under one mutex. Workers wake
// the owner through the connection's Waker (an eventfd in the owner's poll set); the owner wakes
// workers through the condition variables. No lock here is ever held across a libssh call.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "src/base/error.h"
#include "src/base/stream.h"
#include "src/net/socket.h"
#include "src/ssh/bridge_kinds.h"
#include "src/ssh/byte_queue.h"
#include "src/ssh/channel_stream.h"

namespace ssh::detail {

/// Bytes a channel buffers towards its reader before libssh has to hold the rest (and so stops
/// opening the peer's window).
inline constexpr size_t kInboundLimit = 256 * 1024;
/// When the inbound queue has drained to this, the owner pulls everything libssh holds at once.
inline constexpr size_t kInboundLowWater = 64 * 1024;
/// Bytes a writer may queue before write() blocks.
inline constexpr size_t kOutboundLimit = 256 * 1024;

/// Wakes a connection's owner thread: a wake-up socket (net::Wakeup) in the owner's poll set plus the
/// list of channels that asked for attention.
/// Shared by the owner and every stream of the connection, so a stream that outlives its
/// connection can still call it (it then does nothing).
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  /// The socket to poll for reading; net::kNoSocket when it could not be made.
  net::SocketHandle fd() const { return wakeup_ ? wakeup_->handle() : net::kNoSocket; }
  /// Channel id asks the owner for attention (any thread).
  void notify(uint32_t channelId);
  /// Wakes the owner without naming a channel (any thread).
  void wake();
  /// Owner: empties the wake-up socket and hands over the channels that asked since the last call.
  std::vector<uint32_t> take();
  /// Owner, at the end of the connection: closes the wake-up socket; later calls do nothing.
  void stop();

 private:
  void signalLocked();

  std::mutex mu_;
  std::unique_ptr<net::Wakeup> wakeup_;  // guarded by mu_ for signals after stop()
  bool stopped_ = false;          // guarded by mu_
  bool signaled_ = false;         // guarded by mu_: the wake-up socket holds an unread signal
  std::vector<uint32_t> dirty_;   // guarded by mu_
};

/// The state that a channel's stream and its owner share. Every field is guarded by mu.
struct ChannelState {
  explicit ChannelState(uint32_t id, std::shared_ptr<Waker> waker) : id(id), waker(std::move(waker)) {}

  const uint32_t id;
  const std::shared_ptr<Waker> waker;

  std::mutex mu;
  std::condition_variable readable;  ///< inbound bytes, EOF, failure or close
  std::condition_variable writable;  ///< outbound space, failure or close
  ByteQueue in;                      ///< peer -> reader
  ByteQueue out;                     ///< writer -> peer
  size_t held = 0;                   ///< bytes libssh still holds for this channel: written by the owner only
  bool inEOF = false;                ///< the peer's EOF, delivered after every held byte
  base::Error inError;               ///< reading ends with this after the queued bytes (connection lost)
  base::Error outError;              ///< writes fail with this (peer closed, connection lost)
  bool writeClosed = false;          ///< closeWrite() was called: EOF goes out after the queued bytes
  bool closed = false;               ///< close() was called
  /// closeWith()'s hold: the owner keeps the closed channel open this long after its last queued
  /// byte went out (unless the peer closes it first).
  std::chrono::milliseconds hold{0};
  std::chrono::milliseconds writeLimit{0};  ///< see ChannelStream::setWriteLimit (zero: none)
  bool asked = false;                ///< this channel is in the Waker's list already
  bool awaitingStart = false;        ///< opened by the peer, and its worker has not called markStarted()
  std::optional<std::chrono::steady_clock::time_point> readDeadline;  ///< see base::Stream::setReadDeadline

  /// A bridge (bridge.h): the owner itself carries bytes between the channel and a TCP socket.
  struct BridgeRequest {
    net::SocketHandle fd = net::kNoSocket;  ///< the socket, once a bridge was asked for
    unsigned generation = 0;                ///< counts the bridges asked for
    BridgeMode mode = BridgeMode::both;
    std::chrono::milliseconds stallLimit{0};  ///< BridgeMode::lent: see Bridge::start
    std::function<void()> onEnd;            ///< taken by the owner when the bridge starts
    BridgeWatch watch;                      ///< taken by the owner when the bridge starts
    bool stop = false;                      ///< Bridge::close() was called
    bool ended = false;                     ///< the bridge is over; end says why
    BridgeEnd end = BridgeEnd::closed;
    std::condition_variable done;           ///< ended became true
  } bridge;

  /// With mu held: asks the owner to look at this channel, unless it was asked already.
  /// Returns true when the caller must call waker->notify(id) (after releasing mu).
  bool askLocked() {
    if (asked) return false;
    asked = true;
    return true;
  }
  /// With mu held: true when the reader has made room for everything libssh holds.
  bool wantsPullLocked() const {
    return held > 0 && !closed && (in.size() <= kInboundLowWater || in.size() + held <= kInboundLimit);
  }
};

}  // namespace ssh::detail
