// TCP for both programs: listening, accepting, dialling with a time limit, and connections that
// are byte streams with an optional read deadline. Addresses are "host:port" texts; an IPv6 host
// is written in square brackets ("[::1]:2022"); an empty host listens on every interface (":2022").
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "src/base/error.h"
#include "src/base/stream.h"
#include "src/net/socket.h"

namespace net {

/// "host:port", with the host in square brackets when it contains a colon.
std::string joinHostPort(const std::string& host, const std::string& port);

/// Splits "host:port" (or "[v6]:port") into its parts.
base::Result<std::pair<std::string, std::string>> splitHostPort(const std::string& address);

/// One TCP connection. read/write/closeWrite from the threads that own the two directions;
/// close() from any thread wakes both. Writes never raise SIGPIPE. A deadline applies to the
/// reads (or writes) that start after it is set.
class TcpConn : public base::Stream {
 public:
  /// Takes ownership of a connected socket (and puts it in non-blocking mode).
  explicit TcpConn(Socket s);
  ~TcpConn() override;
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;

  base::Result<size_t> read(char* buf, size_t len) override;
  base::Error write(std::string_view data) override;
  base::Error closeWrite() override;
  void close() override;

  /// Reads fail with Error::timeout() once this instant has passed; std::nullopt clears the deadline.
  void setReadDeadline(Deadline deadline) override;
  /// Writes fail with Error::timeout() once this instant has passed while the peer takes no more
  /// data (part of the data may have gone out by then); std::nullopt clears the deadline.
  void setWriteDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);

  /// The peer's address as "ip:port" ("[ip6]:port" for IPv6), noted when the connection was made.
  std::string remoteAddress() const;
  /// This side's address.
  std::string localAddress() const;

  /// The socket, still owned by this object (for a library that waits on it in its own event loop
  /// and reads and writes it without waiting; it stays open until the object is destroyed, close()
  /// only shuts it down).
  SocketHandle fd() const { return s_.get(); }
  /// Hands the socket over to the caller, back in blocking mode (for a library that runs its own
  /// I/O); the object then owns nothing.
  Socket release();

 private:
  base::Error ioError(const char* op, int err) const;

  Socket s_;
  std::string local_;   // localAddress()
  std::string remote_;  // remoteAddress()
  std::atomic<bool> closed_{false};
  mutable std::mutex deadlineMu_;
  std::optional<std::chrono::steady_clock::time_point> readDeadline_;   // guarded by deadlineMu_
  std::optional<std::chrono::steady_clock::time_point> writeDeadline_;  // guarded by deadlineMu_
};

/// Connects to address, giving up after timeout (an empty host is this machine; a timeout of zero
/// or less leaves the limit to the system, as for a blocking connect). Errors read like
/// "dial tcp 127.0.0.1:1: connect: connection refused"; a passed time limit has ErrorKind::timeout.
base::Result<std::unique_ptr<TcpConn>> dial(const std::string& address, std::chrono::milliseconds timeout);

/// A listening socket.
class TcpListener {
 public:
  /// Listens on address ("host:port"; an empty host means every interface, IPv4 and IPv6).
  static base::Result<std::unique_ptr<TcpListener>> listen(const std::string& address);
  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  /// Waits for the next connection (TCP_NODELAY set). After close() it fails with Error::closed().
  /// Other errors (too many open files) leave the listener usable.
  base::Result<std::unique_ptr<TcpConn>> accept();
  /// Stops listening and wakes a waiting accept().
  void close();
  /// The address actually bound, with the port the system chose for port 0.
  std::string address() const;

 private:
  TcpListener(Socket s, std::unique_ptr<Wakeup> wake);
  Socket s_;
  std::string address_;  // address(), noted at listen
  std::unique_ptr<Wakeup> wake_;  // close() signals it
  std::atomic<bool> closed_{false};
};

}  // namespace net
