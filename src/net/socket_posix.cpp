/*
 * Implements the socket layer with POSIX calls plus Linux's accept4 and eventfd, mostly as thin
 * wrappers that leave their failure code in errno. Callers fetch that code through
 * lastSocketError() and sort it with classify(), so no other system call may come between a
 * failure and the fetch. sendSome and recvSome instead carry the code in their result. A
 * non-blocking connect is finished by waitConnected followed by connectResult.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "src/net/socket.h"
#include "src/net/socket_system.h"
#include "src/os/os.h"

namespace net {

void closeSocket(SocketHandle s) {
  if (s >= 0) ::close(static_cast<int>(s));
}

int lastSocketError() { return errno; }

std::string socketErrorText(int code) { return os::errorText(code); }

SocketErrc classify(int code) {
  switch (code) {
    case EINTR: return SocketErrc::interrupted;
    // Where both names have the same value, a second case label would not compile, hence the
    // preprocessor test.
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINPROGRESS: return SocketErrc::wouldBlock;
    case ETIMEDOUT: return SocketErrc::timedOut;
    case EAFNOSUPPORT: return SocketErrc::familyUnsupported;
    case EADDRNOTAVAIL: return SocketErrc::addressUnavailable;
    case ECONNABORTED:
    case EPROTO: return SocketErrc::connectionGone;
    default: return SocketErrc::other;
  }
}

int timedOutCode() { return ETIMEDOUT; }

base::Result<Socket> openTcpSocket(int family) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Error(socketErrorText(errno));
  return Socket(fd);
}

SocketHandle acceptOne(SocketHandle listener) {
  int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return fd < 0 ? kNoSocket : fd;
}

bool setNonBlocking(SocketHandle s, bool nonBlocking) {
  int fd = static_cast<int>(s);
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  // Starts from the current flags because F_SETFL replaces the whole set; writing O_NONBLOCK alone
  // would drop others such as O_APPEND.
  flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

void setNoDelay(SocketHandle s) {
  int one = 1;
  (void)::setsockopt(static_cast<int>(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void setListenOptions(SocketHandle s) {
  int one = 1;
  (void)::setsockopt(static_cast<int>(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
}

bool shutdownSocket(SocketHandle s, bool writeOnly) {
  return ::shutdown(static_cast<int>(s), writeOnly ? SHUT_WR : SHUT_RDWR) == 0;
}

IoResult sendSome(SocketHandle s, const char* data, size_t len) {
  ssize_t n;
  do {
    // May take only part of data, so the caller sends the rest. With MSG_NOSIGNAL a connection
    // closed by the peer shows up as EPIPE instead of a signal that ends the process.
    n = ::send(static_cast<int>(s), data, len, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? IoResult{-1, errno} : IoResult{n, 0};
}

IoResult recvSome(SocketHandle s, char* buf, size_t len) {
  ssize_t n;
  do {
    n = ::recv(static_cast<int>(s), buf, len, MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n < 0 ? IoResult{-1, errno} : IoResult{n, 0};
}

const short kPollIn = POLLIN;
const short kPollOut = POLLOUT;
const short kPollTrouble = POLLHUP | POLLERR | POLLNVAL;

int pollSockets(PollEntry* entries, size_t count, int timeoutMs) {
  pollfd p[8];
  // More than 8 entries are refused with EINVAL, before the fixed array is written.
  if (count > sizeof p / sizeof p[0]) {
    errno = EINVAL;
    return -1;
  }
  for (size_t i = 0; i < count; i++) p[i] = {static_cast<int>(entries[i].socket), entries[i].events, 0};
  int rc = ::poll(p, count, timeoutMs);
  // On a timeout or an error every revents is cleared, so no bits from an earlier wait survive.
  for (size_t i = 0; i < count; i++) entries[i].revents = rc > 0 ? p[i].revents : 0;
  return rc;
}

int waitConnected(SocketHandle s, int timeoutMs) {
  pollfd p{static_cast<int>(s), POLLOUT, 0};
  // A refused connect also ends the wait with 1, as poll reports POLLERR unasked; only
  // connectResult tells success from failure.
  return ::poll(&p, 1, timeoutMs);
}

int connectResult(SocketHandle s) {
  int err = 0;
  socklen_t len = sizeof err;
  // Reading SO_ERROR also clears it, so a second call would return 0 for the same failed connect.
  if (::getsockopt(static_cast<int>(s), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

base::Result<std::unique_ptr<Wakeup>> Wakeup::make() {
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return base::Error("eventfd: " + socketErrorText(errno));
  // The write end stays empty so that the descriptor has one owner and is closed once; writeEnd()
  // then falls back to read_.
  return std::unique_ptr<Wakeup>(new Wakeup(Socket(fd), Socket()));
}

void Wakeup::signal() {
  uint64_t one = 1;
  // The counter cannot overflow in practice; a full one is readable all the same.
  (void)!::write(static_cast<int>(writeEnd()), &one, sizeof one);
}

void Wakeup::drain() {
  // One read returns the whole count and resets it to zero: after three signals it yields 3. With
  // nothing signalled it fails at once, since the eventfd is non-blocking.
  uint64_t value;
  (void)!::read(static_cast<int>(read_.get()), &value, sizeof value);
}

Lookup::~Lookup() {
  if (head != nullptr) freeaddrinfo(head);
}

void lookup(const std::string& host, const std::string& port, bool passive, Lookup& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : AI_ADDRCONFIG;
  // With no node, getaddrinfo gives the wildcard address when passive and loopback otherwise.
  const char* node = host.empty() ? nullptr : host.c_str();
  const char* service = port.empty() ? "0" : port.c_str();
  int rc = getaddrinfo(node, service, &hints, &out.head);
  if (!passive && (rc == EAI_ADDRFAMILY || rc == EAI_NONAME)) {
    // AI_ADDRCONFIG hides ::1 on a machine with IPv6 on loopback only; ask once more without it.
    hints.ai_flags = 0;
    rc = getaddrinfo(node, service, &hints, &out.head);
  }
  if (rc == 0) return;
  // Keeps the destructor from freeing a list that the failed call did not provide.
  out.head = nullptr;
  if (rc == EAI_NONAME) {
    out.failure = Lookup::Failure::noSuchHost;
  } else if (rc == EAI_SERVICE) {
    out.failure = Lookup::Failure::unknownPort;
  } else {
    out.failure = Lookup::Failure::other;
    out.why = rc == EAI_SYSTEM ? socketErrorText(errno) : gai_strerror(rc);
  }
}

std::optional<int> servicePort(const std::string& name) {
  servent* s = nullptr;
  servent se{};
  char buf[1024];
  // An unknown name can return 0 with s null, so both are tested. The result's strings live in
  // buf, which keeps the call independent of other threads.
  if (getservbyname_r(name.c_str(), "tcp", &se, buf, sizeof buf, &s) != 0 || s == nullptr) return std::nullopt;
  // s_port is in network byte order: ssh is stored as bytes 0x00 0x16, which ntohs turns into 22.
  return ntohs(static_cast<uint16_t>(s->s_port));
}

}  // namespace net
