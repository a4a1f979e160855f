#include "src/net/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

std::string errnoText(int err) {
  // strerror_r in its GNU form returns the text; strerrordesc_np is not thread-hostile either,
  // but this one is in every glibc we build with.
  char buf[128];
  const char* s = strerror_r(err, buf, sizeof buf);
  std::string text = s;
  // The C library capitalises its texts ("Connection refused"); errors read better in lower case,
  // as they appear in the middle of a log line.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

/// "ip:port" or "[ip6]:port" of a socket address; an IPv4 address mapped into IPv6 prints as IPv4.
std::string formatAddress(const sockaddr_storage& ss) {
  char host[INET6_ADDRSTRLEN] = "";
  if (ss.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return joinHostPort(host, std::to_string(ntohs(a.sin_port)));
  }
  if (ss.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
      inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], host, sizeof host);
    } else {
      inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
    }
    return joinHostPort(host, std::to_string(ntohs(a.sin6_port)));
  }
  return "?";
}

std::string sockName(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                : getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  if (rc != 0) return "?";
  return formatAddress(ss);
}

void setNoDelay(int fd) {
  int one = 1;
  // A failure only costs latency; the connection works either way.
  (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool setBlocking(int fd, bool blocking) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

/// Milliseconds for poll() until deadline, rounded up so that poll never wakes just before it.
int pollTimeout(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

/// Owns a file descriptor until released.
class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  FdGuard(const FdGuard&) = delete;
  FdGuard& operator=(const FdGuard&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

struct AddrInfoList {
  addrinfo* head = nullptr;
  ~AddrInfoList() {
    if (head) freeaddrinfo(head);
  }
};

}  // namespace

std::string joinHostPort(const std::string& host, const std::string& port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

base::Result<std::pair<std::string, std::string>> splitHostPort(const std::string& address) {
  auto fail = [&](const char* why) { return base::Error(fmt::format("address {}: {}", address, why)); };
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return fail("missing port in address");
  std::string host;
  if (!address.empty() && address[0] == '[') {
    size_t close = address.find(']');
    if (close == std::string::npos) return fail("missing ']' in address");
    if (close + 1 == address.size()) return fail("missing port in address");
    if (close + 1 != colon) return fail("unexpected ']' in address");
    host = address.substr(1, close - 1);
    if (host.find('[') != std::string::npos) return fail("unexpected '[' in address");
  } else {
    host = address.substr(0, colon);
    if (host.find(':') != std::string::npos) return fail("too many colons in address");
    if (host.find('[') != std::string::npos) return fail("unexpected '[' in address");
    if (host.find(']') != std::string::npos) return fail("unexpected ']' in address");
  }
  std::string port = address.substr(colon + 1);
  if (port.find(']') != std::string::npos) return fail("unexpected ']' in address");
  return std::make_pair(std::move(host), std::move(port));
}

// ---- TcpConn ----

TcpConn::TcpConn(int fd) : fd_(fd) {
  local_ = sockName(fd_, false);
  remote_ = sockName(fd_, true);
}

TcpConn::~TcpConn() {
  if (fd_ >= 0) ::close(fd_);
}

base::Error TcpConn::ioError(const char* op, int err) const {
  return base::Error(fmt::format("{} tcp {}->{}: {}", op, local_, remote_, errnoText(err)));
}

base::Result<size_t> TcpConn::read(char* buf, size_t len) {
  if (len == 0) return size_t{0};
  for (;;) {
    if (closed_.load()) return base::Error::closed();
    std::optional<Clock::time_point> deadline;
    {
      std::lock_guard<std::mutex> lock(deadlineMu_);
      deadline = readDeadline_;
    }
    if (deadline && Clock::now() >= *deadline) return base::Error::timeout();
    pollfd p{fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, deadline ? pollTimeout(*deadline) : -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return ioError("read", errno);
    }
    if (rc == 0) continue;  // the deadline is checked at the top
    ssize_t n = ::recv(fd_, buf, len, MSG_DONTWAIT);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) {
      // close() shuts the socket down, which reads as an end of stream: tell the two apart.
      if (closed_.load()) return base::Error::closed();
      return base::Error::eof();
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    if (closed_.load()) return base::Error::closed();
    return ioError("read", errno);
  }
}

base::Error TcpConn::write(std::string_view data) {
  while (!data.empty()) {
    if (closed_.load()) return base::Error::closed();
    // Non-blocking sends with poll in between, so that a write deadline can end the wait; a
    // blocked wait is woken by close() all the same (shutdown makes the socket writable and the
    // next send fail).
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (closed_.load()) return base::Error::closed();
      return ioError("write", errno);
    }
    std::optional<Clock::time_point> deadline;
    {
      std::lock_guard<std::mutex> lock(deadlineMu_);
      deadline = writeDeadline_;
    }
    if (deadline && Clock::now() >= *deadline) return base::Error::timeout();
    pollfd p{fd_, POLLOUT, 0};
    int rc = ::poll(&p, 1, deadline ? pollTimeout(*deadline) : -1);
    if (rc < 0 && errno != EINTR) return ioError("write", errno);
  }
  return base::Error();
}

base::Error TcpConn::closeWrite() {
  if (closed_.load()) return base::Error::closed();
  if (::shutdown(fd_, SHUT_WR) != 0) return ioError("shutdown", errno);
  return base::Error();
}

void TcpConn::close() {
  if (closed_.exchange(true)) return;
  // shutdown wakes a read or write blocked in another thread; the descriptor itself stays open
  // until the destructor, so its number cannot be reused under such a call.
  if (fd_ >= 0) (void)::shutdown(fd_, SHUT_RDWR);
}

void TcpConn::setReadDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::lock_guard<std::mutex> lock(deadlineMu_);
  readDeadline_ = deadline;
}

void TcpConn::setWriteDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::lock_guard<std::mutex> lock(deadlineMu_);
  writeDeadline_ = deadline;
}

std::string TcpConn::remoteAddress() const { return remote_; }

std::string TcpConn::localAddress() const { return local_; }

int TcpConn::release() {
  int fd = fd_;
  fd_ = -1;
  closed_.store(true);
  return fd;
}

// ---- dial ----

namespace {

/// One connect attempt to one address, bounded by deadline. Returns the connected socket or errno
/// (ETIMEDOUT when the deadline passed).
base::Result<int> connectOne(const addrinfo* ai, Clock::time_point deadline, int& err) {
  FdGuard fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
  if (fd.get() < 0) {
    err = errno;
    return base::Error("socket");
  }
  int rc;
  do {
    rc = ::connect(fd.get(), ai->ai_addr, ai->ai_addrlen);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno != EINPROGRESS) {
      err = errno;
      return base::Error("connect");
    }
    for (;;) {
      pollfd p{fd.get(), POLLOUT, 0};
      int timeout = pollTimeout(deadline);
      if (timeout == 0) {
        err = ETIMEDOUT;
        return base::Error("timeout");
      }
      rc = ::poll(&p, 1, timeout);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) {
        err = errno;
        return base::Error("poll");
      }
      if (rc > 0) break;
    }
    int soErr = 0;
    socklen_t len = sizeof soErr;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
    if (soErr != 0) {
      err = soErr;
      return base::Error("connect");
    }
  }
  if (!setBlocking(fd.get(), true)) {
    err = errno;
    return base::Error("fcntl");
  }
  setNoDelay(fd.get());
  return fd.release();
}

}  // namespace

base::Result<std::unique_ptr<TcpConn>> dial(const std::string& address, std::chrono::milliseconds timeout) {
  auto hp = splitHostPort(address);
  if (!hp.ok()) return hp.error().wrap("dial tcp: ");
  const auto& [host, port] = *hp;
  // No limit of our own for a zero timeout: the system's connect timeout still ends the wait.
  Clock::time_point deadline = timeout > std::chrono::milliseconds::zero()
                                   ? Clock::now() + timeout
                                   : Clock::time_point::max();

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  AddrInfoList list;
  // An empty host means this machine (getaddrinfo gives the loopback addresses for no host).
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.empty() ? "0" : port.c_str(), &hints, &list.head);
  if (rc == EAI_ADDRFAMILY || rc == EAI_NONAME) {
    // AI_ADDRCONFIG hides ::1 on a machine with IPv6 on loopback only; ask once more without it.
    hints.ai_flags = 0;
    rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.empty() ? "0" : port.c_str(), &hints, &list.head);
  }
  if (rc != 0) {
    std::string why = rc == EAI_SYSTEM ? errnoText(errno) : gai_strerror(rc);
    if (rc == EAI_NONAME) why = "no such host";
    if (rc == EAI_SERVICE) return base::Error(fmt::format("dial tcp: lookup tcp/{}: unknown port", port));
    return base::Error(fmt::format("dial tcp: lookup {}: {}", host, why));
  }

  base::Error first;
  for (const addrinfo* ai = list.head; ai != nullptr; ai = ai->ai_next) {
    sockaddr_storage ss{};
    std::memcpy(&ss, ai->ai_addr, std::min<size_t>(ai->ai_addrlen, sizeof ss));
    std::string target = formatAddress(ss);
    int err = 0;
    base::Result<int> fd = connectOne(ai, deadline, err);
    if (fd.ok()) return std::make_unique<TcpConn>(*fd);
    base::Error e = err == ETIMEDOUT && fd.error().message() == "timeout"
                        ? base::Error(fmt::format("dial tcp {}: i/o timeout", target), base::ErrorKind::timeout)
                        : base::Error(fmt::format("dial tcp {}: {}: {}", target, fd.error().message(), errnoText(err)));
    if (!first) first = e;
    if (Clock::now() >= deadline) break;
  }
  if (!first) return base::Error(fmt::format("dial tcp {}: no address", address));
  return first;
}

// ---- TcpListener ----

TcpListener::TcpListener(int fd, int wakeFd) : fd_(fd), address_(sockName(fd, false)), wakeFd_(wakeFd) {}

TcpListener::~TcpListener() {
  close();
  if (fd_ >= 0) ::close(fd_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

namespace {

/// A listening socket bound to addr, or errno and the failing call's name.
int bindListen(int family, const sockaddr* addr, socklen_t len, bool dualStack, int& err, const char*& call) {
  FdGuard fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) {
    err = errno;
    call = "socket";
    return -1;
  }
  int one = 1;
  (void)setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (family == AF_INET6) {
    int v6only = dualStack ? 0 : 1;
    (void)setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
  }
  if (::bind(fd.get(), addr, len) != 0) {
    err = errno;
    call = "bind";
    return -1;
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    err = errno;
    call = "listen";
    return -1;
  }
  return fd.release();
}

}  // namespace

base::Result<std::unique_ptr<TcpListener>> TcpListener::listen(const std::string& address) {
  auto hp = splitHostPort(address);
  if (!hp.ok()) return hp.error().wrap("listen tcp: ");
  const auto& [host, port] = *hp;

  int fd = -1;
  int err = 0;
  const char* call = "";
  if (host.empty()) {
    char* end = nullptr;
    errno = 0;
    long p = port.empty() ? 0 : std::strtol(port.c_str(), &end, 10);
    if (!port.empty() && (errno != 0 || *end != '\0' || p < 0 || p > 65535)) {
      servent* s = nullptr;
      servent se{};
      char buf[1024];
      if (getservbyname_r(port.c_str(), "tcp", &se, buf, sizeof buf, &s) != 0 || s == nullptr) {
        return base::Error(fmt::format("listen tcp: lookup tcp/{}: unknown port", port));
      }
      p = ntohs(static_cast<uint16_t>(s->s_port));
    }
    // Every interface: one IPv6 socket that takes IPv4 too, or plain IPv4 where IPv6 is missing.
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_any;
    a6.sin6_port = htons(static_cast<uint16_t>(p));
    fd = bindListen(AF_INET6, reinterpret_cast<sockaddr*>(&a6), sizeof a6, true, err, call);
    if (fd < 0 && (err == EAFNOSUPPORT || err == EADDRNOTAVAIL || std::strcmp(call, "socket") == 0)) {
      sockaddr_in a4{};
      a4.sin_family = AF_INET;
      a4.sin_addr.s_addr = htonl(INADDR_ANY);
      a4.sin_port = htons(static_cast<uint16_t>(p));
      fd = bindListen(AF_INET, reinterpret_cast<sockaddr*>(&a4), sizeof a4, false, err, call);
    }
  } else {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    AddrInfoList list;
    int rc = getaddrinfo(host.c_str(), port.empty() ? "0" : port.c_str(), &hints, &list.head);
    if (rc != 0) {
      std::string why = rc == EAI_SYSTEM ? errnoText(errno) : gai_strerror(rc);
      if (rc == EAI_NONAME) why = "no such host";
      if (rc == EAI_SERVICE) return base::Error(fmt::format("listen tcp: lookup tcp/{}: unknown port", port));
      return base::Error(fmt::format("listen tcp: lookup {}: {}", host, why));
    }
    // A name with both kinds of address listens on its IPv4 one, as most callers expect of "localhost".
    const addrinfo* pick = nullptr;
    for (const addrinfo* ai = list.head; ai != nullptr && pick == nullptr; ai = ai->ai_next) {
      if (ai->ai_family == AF_INET) pick = ai;
    }
    if (pick == nullptr) pick = list.head;
    fd = bindListen(pick->ai_family, pick->ai_addr, pick->ai_addrlen, false, err, call);
  }
  if (fd < 0) return base::Error(fmt::format("listen tcp {}: {}: {}", address, call, errnoText(err)));

  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    int e = errno;
    ::close(fd);
    return base::Error(fmt::format("listen tcp {}: eventfd: {}", address, errnoText(e)));
  }
  return std::unique_ptr<TcpListener>(new TcpListener(fd, wake));
}

base::Result<std::unique_ptr<TcpConn>> TcpListener::accept() {
  for (;;) {
    if (closed_.load()) return base::Error::closed();
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    int rc = ::poll(p, 2, -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return base::Error(fmt::format("accept tcp {}: poll: {}", address(), errnoText(errno)));
    }
    if (closed_.load() || (p[1].revents & POLLIN)) return base::Error::closed();
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      // Nothing waiting after all, or a client that gave up between poll and accept: wait again.
      if (e == EINTR || e == EAGAIN || e == EWOULDBLOCK || e == ECONNABORTED || e == EPROTO) continue;
      if (closed_.load()) return base::Error::closed();
      return base::Error(fmt::format("accept tcp {}: accept: {}", address(), errnoText(e)));
    }
    setNoDelay(fd);
    return std::make_unique<TcpConn>(fd);
  }
}

void TcpListener::close() {
  if (closed_.exchange(true)) return;
  // Stop taking connections now (on Linux shutdown of a listening socket ends the listen), and
  // wake accept(); the descriptor is closed by the destructor.
  (void)::shutdown(fd_, SHUT_RDWR);
  uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
}

std::string TcpListener::address() const { return address_; }

}  // namespace net
