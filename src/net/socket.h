// Sockets as the operating system gives them, one implementation per platform (socket_posix.cpp,
// socket_windows.cpp): the one owner type of a socket, the calls whose form or errors differ
// between POSIX and Winsock, a wake-up that a poll loop can wait on, and socket error texts.
// Everything above this file (TCP, the SSH layer) is written once against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "src/base/error.h"

struct addrinfo;

namespace net {

/// A socket as the system names it: a file descriptor, or a Winsock SOCKET (whose invalid value,
/// INVALID_SOCKET, is also -1 in this type).
using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

/// Closes a socket (close(2) or closesocket); kNoSocket is ignored.
void closeSocket(SocketHandle s);

/// Owns one socket and closes it when destroyed.
class Socket {
 public:
  Socket() = default;
  explicit Socket(SocketHandle s) : s_(s) {}
  ~Socket() { closeSocket(s_); }
  Socket(Socket&& o) noexcept : s_(o.release()) {}
  Socket& operator=(Socket&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  SocketHandle get() const { return s_; }
  explicit operator bool() const { return s_ != kNoSocket; }
  /// Hands the socket over; this object then owns nothing.
  SocketHandle release() { return std::exchange(s_, kNoSocket); }
  void reset(SocketHandle s = kNoSocket) { closeSocket(std::exchange(s_, s)); }

 private:
  SocketHandle s_ = kNoSocket;
};

/// The error code of the last failed socket call in this thread (errno, or WSAGetLastError()).
int lastSocketError();
/// The system's text for a socket error code, in lower case: "connection refused".
std::string socketErrorText(int code);

/// What a socket error code means to a caller that may try again.
enum class SocketErrc {
  other,
  interrupted,         ///< a signal ended the call: repeat it
  wouldBlock,          ///< nothing to do now on a non-blocking socket (also a connect under way)
  timedOut,            ///< the system's time limit passed
  familyUnsupported,   ///< the address family (IPv6) is not available here
  addressUnavailable,  ///< the address is not one of this machine's
  connectionGone,      ///< a waiting connection was dropped before accept took it
};
SocketErrc classify(int code);
/// The code the system uses for a passed time limit (ETIMEDOUT, WSAETIMEDOUT).
int timedOutCode();

/// A new TCP socket of family (AF_INET, AF_INET6), non-blocking and not inherited by child processes.
base::Result<Socket> openTcpSocket(int family);
/// Accepts a waiting connection on a listening socket, not inherited by child processes: the new
/// socket, or kNoSocket with lastSocketError() set.
SocketHandle acceptOne(SocketHandle listener);
/// Puts a socket in non-blocking (or back in blocking) mode; false with lastSocketError() set.
bool setNonBlocking(SocketHandle s, bool nonBlocking);
/// TCP_NODELAY: terminal traffic is many small writes that must not wait for each other. A failure
/// only costs latency, so it is not reported.
void setNoDelay(SocketHandle s);
/// Before bind on a listening socket: on POSIX SO_REUSEADDR (a restarted server binds again while
/// old connections linger), on Windows SO_EXCLUSIVEADDRUSE (no other program may bind the same port,
/// which SO_REUSEADDR would allow there).
void setListenOptions(SocketHandle s);
/// shutdown for writing (true), or both ways (false); false with lastSocketError() set.
bool shutdownSocket(SocketHandle s, bool writeOnly);

/// What one send or receive did.
struct IoResult {
  std::ptrdiff_t n = 0;  ///< bytes sent or received; 0 from a receive is the end of the stream; -1: error
  int error = 0;         ///< the error code when n is -1 (SocketErrc::wouldBlock: nothing could be done now)
};
/// One send that never waits and never raises SIGPIPE (a signal interrupting it is retried). On
/// POSIX any socket (MSG_DONTWAIT); on Windows the socket must be non-blocking (net::TcpConn keeps
/// its socket so).
IoResult sendSome(SocketHandle s, const char* data, size_t len);
/// One receive that never waits (same conditions as sendSome).
IoResult recvSome(SocketHandle s, char* buf, size_t len);

/// Event bits of poll() as the system and libssh's event loop use them.
extern const short kPollIn;
extern const short kPollOut;
/// Hang-up, error, or a socket that is not valid.
extern const short kPollTrouble;

/// One socket to wait on.
struct PollEntry {
  SocketHandle socket = kNoSocket;
  short events = 0;   ///< kPollIn, kPollOut
  short revents = 0;  ///< what happened (kPollTrouble bits always reported)
};
/// Waits until an entry is ready or timeoutMs passes (-1: no limit): the number of entries ready,
/// 0 when the time passed, -1 with lastSocketError() set. May also return 0 early (on Windows a
/// shutdown from another thread is not guaranteed to end a wait, so waits are cut into slices):
/// callers loop and check their own state and deadlines.
int pollSockets(PollEntry* entries, size_t count, int timeoutMs);
/// Waits for a non-blocking connect to finish: 1 when it has (check connectResult), 0 when the time
/// passed, -1 with lastSocketError() set.
int waitConnected(SocketHandle s, int timeoutMs);
/// The outcome of a finished non-blocking connect: 0, or its error code.
int connectResult(SocketHandle s);

/// A socket that a poll loop waits on for reading, made readable from any thread: an eventfd on
/// Linux, a connected loopback TCP pair on Windows (where libssh's event loop and WSAPoll take only
/// sockets).
class Wakeup {
 public:
  static base::Result<std::unique_ptr<Wakeup>> make();
  ~Wakeup() = default;
  Wakeup(const Wakeup&) = delete;
  Wakeup& operator=(const Wakeup&) = delete;

  /// What to wait on for reading.
  SocketHandle handle() const { return read_.get(); }
  /// Makes the handle readable (any thread). Signals before the next drain() may be merged.
  void signal();
  /// Empties what signal() put in (the waiting thread).
  void drain();

 private:
  Wakeup(Socket read, Socket write) : read_(std::move(read)), write_(std::move(write)) {}
  SocketHandle writeEnd() const { return write_ ? write_.get() : read_.get(); }
  Socket read_;
  Socket write_;  // empty for an eventfd, which is written through read_
};

/// getaddrinfo for TCP, with its failure told in the form our errors use.
struct Lookup {
  ::addrinfo* head = nullptr;
  enum class Failure { none, noSuchHost, unknownPort, other } failure = Failure::none;
  std::string why;  ///< the system's text for Failure::other
  Lookup() = default;
  ~Lookup();
  Lookup(const Lookup&) = delete;
  Lookup& operator=(const Lookup&) = delete;
};
/// Resolves host (empty: this machine) and port for a TCP socket; passive for a listening one. When
/// the machine's configured address families hide a name (IPv6 on loopback only), asks once more
/// for any family.
void lookup(const std::string& host, const std::string& port, bool passive, Lookup& out);
/// The port number of a TCP service name ("ssh"), when the system knows it.
std::optional<int> servicePort(const std::string& name);

}  // namespace net
