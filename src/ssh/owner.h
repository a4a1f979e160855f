// The owner of one SSH connection (internal to src/ssh). libssh allows a session and its channels
// to be used by one thread at a time; this class is where that rule lives. One thread, the owner
// thread, creates or adopts the session, runs libssh's event loop over it and over a wake-up
// socket (Waker), and makes every libssh call for the session and its channels. Other threads reach it
// only through post() and stop(), through the channel streams (channel.h), and through bridges
// (bridge.h), for which the owner also reads and writes a TCP socket itself. Each job has its own
// file: the loop and the end of channels (owner.cpp), the stream rules (owner_stream.cpp), the
// bridge pump (owner_bridge.cpp), client opens (owner_open.cpp) and keep-alives (owner_keepalive.cpp).
#pragma once

#include <libssh/callbacks.h>
#include <libssh/libssh.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/base/error.h"
#include "src/base/stream.h"
#include "src/ssh/channel.h"
#include "src/ssh/handles.h"

namespace ssh::detail {

using Clock = std::chrono::steady_clock;

class Owner {
 public:
  /// Takes over a connected session (after key exchange). Owner thread from here on.
  explicit Owner(SessionHandle session);
  /// Tears down whatever run() has not (owner thread, or any thread once the owner thread has ended).
  ~Owner();
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  /// False when the event loop could not be set up (then run() fails at once).
  bool ready() const { return event_ != nullptr; }
  ssh_session session() const { return session_.get(); }
  /// True while the session's socket is up and libssh has seen no fatal error.
  bool alive() const;

  // --- owner thread ---

  /// One round of the event loop, waiting at most timeout (negative: no limit). For the handshake phase.
  void pollOnce(std::chrono::milliseconds timeout);
  /// Runs the connection until it ends or stop() is called; returns what ended it
  /// (no error after stop()). Every stream then fails, and the session is disconnected and freed.
  base::Error run();
  /// Takes over an open channel: attaches the callbacks at once. The stream is for workers.
  std::shared_ptr<ChannelStream> adopt(ssh_channel channel);
  /// adopt(), and hands the stream to onChannel after the current round of the event loop
  /// (for channels accepted inside a libssh callback).
  void adoptAccepted(ssh_channel channel);
  /// Channels that adoptAccepted() took and whose workers have neither called markStarted() nor
  /// closed them.
  size_t awaitingStart() const;
  /// Called after each round of the event loop with each channel adopted during it. Must not block.
  std::function<void(std::shared_ptr<ChannelStream>)> onChannel;
  /// ChannelStream::setWriteLimit of every channel that adoptAccepted() takes.
  std::chrono::milliseconds acceptedWriteLimit{0};

  using OpenDone = std::function<void(base::Result<std::shared_ptr<ChannelStream>>)>;
  /// Opens a "direct-tcpip" channel; done runs on the owner thread once it is open, refused (an
  /// error of kind refused), past deadline, or the connection ends.
  void openDirectTcpip(const std::string& host, int port, const std::string& origHost, int origPort,
                       Clock::time_point deadline, OpenDone done);
  /// Sends "keepalive@openssh.com" with want-reply (unless one is on its way already); done runs on
  /// the owner thread with no error once any answer arrives, or with the error that ended the connection.
  void keepalive(std::function<void(base::Error)> done);

  // --- any thread ---

  /// Runs fn on the owner thread. False (fn dropped) once the owner has ended.
  bool post(std::function<void()> fn);
  /// Asks the owner thread to end the connection.
  void stop();
  /// Asks the owner thread to end the connection once it has no channel left: at once when it has
  /// none, else when the last one has been closed and has sent what its worker wrote.
  void finish();

 private:
  struct Chan;
  struct PendingOpen;

  // The event loop, the channel table and the end of the connection (owner.cpp).
  static int onWakeFd(socket_t fd, int revents, void* userdata);
  Chan* attach(ssh_channel channel);
  void dispatch();
  void service(Chan& c);
  void takeBridgeLocked(Chan& c);
  void closeCheck(Chan& c);
  void release(Chan& c);
  int pollTimeoutMs() const;
  void teardown(const base::Error& why);
  base::Error sessionError() const;

  // A channel carried by worker threads through its stream (owner_stream.cpp).
  static int onData(ssh_session, ssh_channel, void* data, uint32_t len, int isStderr, void* userdata);
  static void onEOF(ssh_session, ssh_channel, void* userdata);
  static void onClose(ssh_session, ssh_channel, void* userdata);
  size_t takeForStream(Chan& c, const char* data, size_t len);
  void serviceStream(Chan& c);
  void serviceStreamInput(Chan& c);
  void pullHeld(Chan& c);
  void flushOut(Chan& c);

  // A channel carried by the owner to and from a socket (owner_bridge.cpp).
  static int onBridgeFd(socket_t fd, int revents, void* userdata);
  size_t takeForBridge(Chan& c, const char* data, size_t len);
  void serviceBridge(Chan& c);
  std::optional<BridgeEnd> pumpSocketToChannel(Chan& c, bool* canRead);
  void closeWriteForBridge(Chan& c);
  bool drainToSocket(Chan& c, bool* progressed = nullptr);
  bool socketStalled(Chan& c, bool waiting, bool progressed);
  void setBridgeEvents(Chan& c, short events);
  void endBridge(Chan& c, BridgeEnd why);

  // Client opens (owner_open.cpp) and the keep-alive probe (owner_keepalive.cpp).
  void retryOpens();
  void probeKeepalive();

  SessionHandle session_;
  EventHandle event_;
  std::shared_ptr<Waker> waker_;
  bool wakeFdAdded_ = false;
  bool sessionAdded_ = false;
  bool tornDown_ = false;
  base::Error endError_;                        // what ended the connection, once torn down

  uint32_t nextId_ = 1;
  std::map<uint32_t, std::unique_ptr<Chan>> chans_;
  std::vector<uint32_t> dirty_;                 // channels that callbacks marked for service
  std::vector<std::shared_ptr<ChannelStream>> adopted_;  // waiting for onChannel
  std::vector<std::unique_ptr<PendingOpen>> opens_;
  bool keepalivePending_ = false;
  std::vector<std::function<void(base::Error)>> keepaliveWaiters_;
  std::vector<char> scratch_;                   // copy buffer for reads and writes

  std::mutex mu_;                               // guards commands_, stopAsked_, finishAsked_, ended_
  std::deque<std::function<void()>> commands_;
  bool stopAsked_ = false;
  bool finishAsked_ = false;
  bool ended_ = false;
};

}  // namespace ssh::detail
