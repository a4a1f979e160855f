// The connector's one SSH connection to the hub: made on demand, shared by every relay, each relay in
// its own "direct-tcpip" channel; watched with keepalives and replaced after a loss when a relay needs it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "src/base/error.h"
#include "src/base/stream.h"
#include "src/net/tcp.h"
#include "src/base/thread_group.h"
#include "src/connector/config.h"
#include "src/connector/host_key_check.h"
#include "src/connector/timing.h"

namespace ssh {
class ChannelStream;
}

namespace connector {

/// A channel to the hub as a relay sees it: a byte stream that can also carry a BBS's connection
/// itself until one side ends.
class hubChannel : public base::Stream {
 public:
  /// Carries bytes both ways between this channel and bbs until one side ends. False when the
  /// channel could not take bbs (it had ended already, or carries no socket): nothing carried.
  virtual bool carry(net::TcpConn& bbs) = 0;
};

/// A channel of the SSH client of src/ssh as a hubChannel: its connection's own thread carries the
/// BBS's connection (ssh::Bridge), with no thread per direction.
std::shared_ptr<hubChannel> sshHubChannel(std::shared_ptr<ssh::ChannelStream> channel);

/// What the tunnel needs of a logged-in SSH connection to the hub. Every call may come from any thread.
class hubConnection {
 public:
  virtual ~hubConnection() = default;
  /// A new "direct-tcpip" channel as a byte stream.
  virtual base::Result<std::shared_ptr<hubChannel>> openDirectTcpip(const std::string& host, int port,
                                                                      const std::string& origHost, int origPort) = 0;
  /// One keepalive request with want-reply; a refusal is an answer. Fails when no answer comes within timeout.
  virtual base::Error keepalive(std::chrono::milliseconds timeout) = 0;
  /// Waits up to timeout for the connection to end: what ended it, or nothing while it is still up.
  virtual std::optional<base::Error> waitFor(std::chrono::milliseconds timeout) = 0;
  /// Ends the connection. Safe to call twice.
  virtual void close() = 0;
};

/// How to reach and log in to the hub.
struct hubLogin {
  std::string host;  ///< without brackets
  std::string port;
  std::string user;
  std::string password;
  std::chrono::milliseconds connectTimeout{15'000};
  /// Runs on the hub's host key before the password is sent; an error refuses the key.
  std::function<base::Error(const hostKey&)> checkHostKey;
};

/// Connects and logs in; the real one is sshConnect.
using hubConnector = std::function<base::Result<std::shared_ptr<hubConnection>>(const hubLogin&)>;

/// Connects over SSH (the SSH client connection of src/ssh).
base::Result<std::shared_ptr<hubConnection>> sshConnect(const hubLogin& login);

/// Opens a channel to the hub for one relay.
class dialer {
 public:
  virtual ~dialer() = default;
  virtual base::Result<std::shared_ptr<hubChannel>> dial() = 0;
};

/// The tunnel: owns the current hub connection and the watch task of every connection it made.
class tunnel : public dialer {
 public:
  explicit tunnel(config cfg, timing t = {}, hubConnector connect = sshConnect);
  /// Closes every connection and waits for the watch tasks.
  ~tunnel() override;
  tunnel(const tunnel&) = delete;
  tunnel& operator=(const tunnel&) = delete;

  /// The live connection, or a new one. One connection attempt at a time.
  base::Result<std::shared_ptr<hubConnection>> get();
  /// Forgets conn if it is still the current connection, and closes it.
  void drop(const std::shared_ptr<hubConnection>& conn);
  /// A channel to RHost:RPort; after a failure the connection is replaced and one more attempt made.
  /// A channel that the hub refuses (an error of kind refused) fails alone: the connection stays.
  base::Result<std::shared_ptr<hubChannel>> dial() override;

  /// The most channel opens under way at once; more wait for their turn. The hub refuses opens
  /// once 128 channels of a connection wait for their RLogin start, which the relay writes as soon
  /// as the channel is open: with at most this many under way the connector stays well below.
  static constexpr int kMaxOpening = 32;

  /// The hub address: SSHHost:SSHPort, the host in brackets when it contains a colon.
  std::string hubAddress() const;

 private:
  void watch(const std::shared_ptr<hubConnection>& conn);
  base::Result<std::shared_ptr<hubChannel>> open(hubConnection& conn, int port);  // within kMaxOpening
  base::Error startWatch(const std::shared_ptr<hubConnection>& conn);  // with mu_ held

  const config cfg_;
  const timing timing_;
  const hubConnector connect_;

  std::mutex mu_;                         ///< guards client_; held for a whole connection attempt
  std::shared_ptr<hubConnection> client_;  ///< the current connection, or none

  std::mutex openMu_;                      ///< guards opening_
  std::condition_variable openRoom_;       ///< opening_ went down
  int opening_ = 0;                        ///< channel opens under way

  std::mutex watchMu_;                            ///< guards watched_
  std::set<std::shared_ptr<hubConnection>> watched_;  ///< every connection whose watch task runs
  base::ThreadGroup watches_;  ///< one watch task per connection made; last, so that it goes first
};

/// "host:port", with the host in brackets when it contains a colon.
std::string joinAddress(const std::string& host, const std::string& port);

/// The port as a number when it is a decimal from 0 to 65535, else -1.
int parsePort(const std::string& port);

/// Checked before the connector starts or is installed: a bad rlogin_port would let it start
/// cleanly and then turn every player away. Error: "<path>: rlogin_port "x" is not a port number
/// (0 to 65535)".
base::Error checkRLoginPort(const config& cfg, const std::string& path);

}  // namespace connector
