// The SSH server side: one Acceptor (host key, version, login rules) takes many accepted TCP
// connections, each on its caller's thread, which becomes that connection's owner thread.
// Channels reach the rest of the program only as channel streams (channel_stream.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "src/net/socket.h"
#include "src/base/error.h"
#include "src/base/stream.h"
#include "src/ssh/channel_stream.h"

namespace ssh {

struct ServerSettings {
  std::string hostKeyPath;                         ///< the host key file (one Ed25519 key)
  std::string version;                             ///< the part after "SSH-2.0-", e.g. "Quorvel_0.2.0"
  int maxAuthAttempts = 3;                         ///< password attempts per connection
  std::chrono::milliseconds handshakeTimeout{20'000};  ///< version exchange, key exchange and login together
  /// The most channels of one connection that wait for ChannelStream::markStarted() (0: no limit); an open beyond
  /// it is refused and the connection stays up.
  size_t maxUnstartedChannels = 0;
  /// ChannelStream::setWriteLimit of every accepted channel: a write that waits this long for a
  /// peer that reads nothing fails and closes the channel (zero: no limit).
  std::chrono::milliseconds channelWriteLimit{0};
};

/// What a connection does at its points of decision. Called on the connection's owner thread.
struct ServerHandlers {
  /// One password attempt: user name, password, the peer's "ip:port". Returns the tag carried
  /// to the connection when accepted, or an error to refuse (the handler logs and pauses itself).
  std::function<base::Result<std::string>(const std::string& user, const std::string& password,
                                          const std::string& remoteAddress)>
      checkPassword;
  /// The login succeeded with this tag. Runs before any channel is handed out; the connection's
  /// traffic waits while it runs, so it must be short (a log line, one store transaction).
  std::function<void(const std::string& tag)> onLogin;
  /// Right after onLogin: finish ends this connection once it has no channel left (at once when it
  /// has none). finish may be called from any thread, any number of times, also after the end.
  std::function<void(std::function<void()> finish)> onFinisher;
  /// A "direct-tcpip" channel was accepted (whatever its target). Must not block: start a task for it.
  std::function<void(std::shared_ptr<ChannelStream> channel)> onChannel;
  /// A "direct-tcpip" open was refused because maxUnstartedChannels channels wait for their start.
  /// Must be short (a log line).
  std::function<void()> onChannelRefused;
  /// The logged-in connection ended by an error of its own (the peer went away, the link broke), just
  /// before serve returns; not called when finish ended it. Must be short (a log line).
  std::function<void(const base::Error& why)> onEnd;
};

class Acceptor {
 public:
  /// Loads the host key and prepares the settings. The key file must exist.
  static base::Result<std::unique_ptr<Acceptor>> create(const ServerSettings& settings);
  ~Acceptor();
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  /// Serves one accepted TCP connection (a blocking socket, closed at the end) on the calling thread:
  /// the handshake within the deadline, then channels until the connection ends. Global requests
  /// and channel requests are answered with failure; channel types other than "direct-tcpip" are
  /// refused with reason 1. Returns the handshake's error, or no error once a logged-in connection has
  /// ended (what ended it goes to onEnd). Channel streams handed out stay valid after it returns (they then fail).
  base::Error serve(net::Socket socket, const std::string& remoteAddress, const ServerHandlers& handlers) const;

 private:
  struct Impl;
  explicit Acceptor(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ssh
