// The SSH client side: one connection to a server, run by its own owner thread, with
// "direct-tcpip" channels handed out as byte streams.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "src/base/error.h"
#include "src/base/stream.h"
#include "src/ssh/channel_stream.h"
#include "src/ssh/key.h"

namespace ssh {

struct ClientSettings {
  std::string host;  ///< without brackets
  std::string port;
  std::string user;
  std::string password;
  std::chrono::milliseconds connectTimeout{15'000};  ///< TCP connect, and each step of the handshake
  std::string bindAddress;  ///< the local address to connect from (empty: the system's choice)
  /// Decides on the server's host key after key exchange and before the password is sent;
  /// an error refuses the key and fails the connection with that error.
  std::function<base::Error(const Key& hostKey)> checkHostKey;
};

class ClientConnection {
 public:
  /// Connects, checks the host key, logs in with the password, and starts the owner thread.
  /// A server that ends the connection before its version line fails it with an error of kind eof.
  static base::Result<std::shared_ptr<ClientConnection>> connect(const ClientSettings& settings);
  ~ClientConnection();
  ClientConnection(const ClientConnection&) = delete;
  ClientConnection& operator=(const ClientConnection&) = delete;

  /// Opens a "direct-tcpip" channel naming host:port as target and origHost:origPort as originator.
  /// The server's refusal is an error of kind refused: the connection stays up.
  base::Result<std::shared_ptr<ChannelStream>> openDirectTcpip(const std::string& host, int port,
                                                             const std::string& origHost, int origPort);
  /// Sends "keepalive@openssh.com" with want-reply and waits up to timeout for the answer;
  /// a refusal counts as an answer. An error means the server did not answer in time or the connection failed.
  base::Error keepalive(std::chrono::milliseconds timeout);
  /// Blocks until the connection has ended and returns what ended it.
  base::Error wait();
  /// Waits up to timeout for the connection to end: what ended it, or nothing while it is still up.
  std::optional<base::Error> waitFor(std::chrono::milliseconds timeout);
  /// Ends the connection and every channel on it. Safe to call twice, from any thread.
  void close();

 private:
  struct Impl;
  explicit ClientConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ssh
