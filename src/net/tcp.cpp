#include "src/net/tcp.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "src/net/socket_system.h"

namespace net {
namespace {

using Clock = std::chrono::steady_clock;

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

std::string sockName(SocketHandle s, bool peer) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  int rc = peer ? getpeername(s, reinterpret_cast<sockaddr*>(&ss), &len)
                : getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len);
  if (rc != 0) return "?";
  return formatAddress(ss);
}

/// Milliseconds for poll() until deadline, rounded up so that poll never wakes just before it.
int pollTimeout(Clock::time_point deadline) {
  auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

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

TcpConn::TcpConn(Socket s) : s_(std::move(s)) {
  // Non-blocking: reads and writes wait in poll, so that deadlines and close() can end the wait,
  // and the owner of a bridge (the SSH layer) reads and writes it without waiting.
  (void)setNonBlocking(s_.get(), true);
  setNoDelay(s_.get());
  local_ = sockName(s_.get(), false);
  remote_ = sockName(s_.get(), true);
}

TcpConn::~TcpConn() = default;

base::Error TcpConn::ioError(const char* op, int err) const {
  return base::Error(fmt::format("{} tcp {}->{}: {}", op, local_, remote_, socketErrorText(err)));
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
    PollEntry p{s_.get(), kPollIn, 0};
    int rc = pollSockets(&p, 1, deadline ? pollTimeout(*deadline) : -1);
    if (rc < 0) {
      int err = lastSocketError();
      if (classify(err) == SocketErrc::interrupted) continue;
      return ioError("read", err);
    }
    if (rc == 0) continue;  // the deadline is checked at the top
    IoResult got = recvSome(s_.get(), buf, len);
    if (got.n > 0) return static_cast<size_t>(got.n);
    if (got.n == 0) {
      // close() shuts the socket down, which reads as an end of stream: tell the two apart.
      if (closed_.load()) return base::Error::closed();
      return base::Error::eof();
    }
    if (classify(got.error) == SocketErrc::wouldBlock) continue;
    if (closed_.load()) return base::Error::closed();
    return ioError("read", got.error);
  }
}

base::Error TcpConn::write(std::string_view data) {
  while (!data.empty()) {
    if (closed_.load()) return base::Error::closed();
    // Sends that do not wait, with poll in between, so that a write deadline can end the wait; a
    // blocked wait is woken by close() all the same (shutdown makes the socket writable and the
    // next send fail).
    IoResult sent = sendSome(s_.get(), data.data(), data.size());
    if (sent.n >= 0) {
      data.remove_prefix(static_cast<size_t>(sent.n));
      continue;
    }
    if (classify(sent.error) != SocketErrc::wouldBlock) {
      if (closed_.load()) return base::Error::closed();
      return ioError("write", sent.error);
    }
    std::optional<Clock::time_point> deadline;
    {
      std::lock_guard<std::mutex> lock(deadlineMu_);
      deadline = writeDeadline_;
    }
    if (deadline && Clock::now() >= *deadline) return base::Error::timeout();
    PollEntry p{s_.get(), kPollOut, 0};
    int rc = pollSockets(&p, 1, deadline ? pollTimeout(*deadline) : -1);
    if (rc < 0 && classify(lastSocketError()) != SocketErrc::interrupted) return ioError("write", lastSocketError());
  }
  return base::Error();
}

base::Error TcpConn::closeWrite() {
  if (closed_.load()) return base::Error::closed();
  if (!shutdownSocket(s_.get(), true)) return ioError("shutdown", lastSocketError());
  return base::Error();
}

void TcpConn::close() {
  if (closed_.exchange(true)) return;
  // shutdown wakes a read or write blocked in another thread; the socket itself stays open until
  // the destructor, so its handle cannot be reused under such a call.
  if (s_) (void)shutdownSocket(s_.get(), false);
}

void TcpConn::setReadDeadline(Deadline deadline) {
  std::lock_guard<std::mutex> lock(deadlineMu_);
  readDeadline_ = deadline;
}

void TcpConn::setWriteDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::lock_guard<std::mutex> lock(deadlineMu_);
  writeDeadline_ = deadline;
}

std::string TcpConn::remoteAddress() const { return remote_; }

std::string TcpConn::localAddress() const { return local_; }

Socket TcpConn::release() {
  closed_.store(true);
  // The library it goes to (libssh) expects a blocking socket, as a new one is.
  if (s_) (void)setNonBlocking(s_.get(), false);
  return std::move(s_);
}

// ---- dial ----

namespace {

/// One connect attempt to one address, bounded by deadline: the connected socket, or the failing
/// call's name with its error code (timedOutCode() when the deadline passed).
base::Result<Socket> connectOne(const addrinfo* ai, Clock::time_point deadline, int& err) {
  base::Result<Socket> s = openTcpSocket(ai->ai_family);
  if (!s.ok()) {
    err = lastSocketError();
    return base::Error("socket");
  }
  int rc;
  do {
    rc = ::connect(s->get(), ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen));
  } while (rc != 0 && classify(lastSocketError()) == SocketErrc::interrupted);
  if (rc != 0) {
    if (classify(lastSocketError()) != SocketErrc::wouldBlock) {
      err = lastSocketError();
      return base::Error("connect");
    }
    for (;;) {
      int timeout = pollTimeout(deadline);
      if (timeout == 0) {
        err = timedOutCode();
        return base::Error("timeout");
      }
      rc = waitConnected(s->get(), timeout);
      if (rc < 0 && classify(lastSocketError()) == SocketErrc::interrupted) continue;
      if (rc < 0) {
        err = lastSocketError();
        return base::Error("poll");
      }
      if (rc > 0) break;
    }
    if (int soErr = connectResult(s->get()); soErr != 0) {
      err = soErr;
      return base::Error("connect");
    }
  }
  return s;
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

  // An empty host means this machine (getaddrinfo gives the loopback addresses for no host).
  Lookup list;
  lookup(host, port, false, list);
  switch (list.failure) {
    case Lookup::Failure::none: break;
    case Lookup::Failure::unknownPort: return base::Error(fmt::format("dial tcp: lookup tcp/{}: unknown port", port));
    case Lookup::Failure::noSuchHost: return base::Error(fmt::format("dial tcp: lookup {}: no such host", host));
    case Lookup::Failure::other: return base::Error(fmt::format("dial tcp: lookup {}: {}", host, list.why));
  }

  base::Error first;
  for (const addrinfo* ai = list.head; ai != nullptr; ai = ai->ai_next) {
    sockaddr_storage ss{};
    std::memcpy(&ss, ai->ai_addr, std::min<size_t>(ai->ai_addrlen, sizeof ss));
    std::string target = formatAddress(ss);
    int err = 0;
    base::Result<Socket> s = connectOne(ai, deadline, err);
    if (s.ok()) return std::make_unique<TcpConn>(std::move(*s));
    base::Error e = err == timedOutCode() && s.error().message() == "timeout"
                        ? base::Error(fmt::format("dial tcp {}: i/o timeout", target), base::ErrorKind::timeout)
                        : base::Error(fmt::format("dial tcp {}: {}: {}", target, s.error().message(), socketErrorText(err)));
    if (!first) first = e;
    if (Clock::now() >= deadline) break;
  }
  if (!first) return base::Error(fmt::format("dial tcp {}: no address", address));
  return first;
}

// ---- TcpListener ----

TcpListener::TcpListener(Socket s, std::unique_ptr<Wakeup> wake)
    : s_(std::move(s)), address_(sockName(s_.get(), false)), wake_(std::move(wake)) {}

TcpListener::~TcpListener() { close(); }

namespace {

/// A listening socket bound to addr, or the error code and the failing call's name.
Socket bindListen(int family, const sockaddr* addr, socklen_t len, bool dualStack, int& err, const char*& call) {
  base::Result<Socket> s = openTcpSocket(family);
  if (!s.ok()) {
    err = lastSocketError();
    call = "socket";
    return Socket();
  }
  setListenOptions(s->get());
  if (family == AF_INET6) {
    int v6only = dualStack ? 0 : 1;
    (void)setsockopt(s->get(), IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only), sizeof v6only);
  }
  if (::bind(s->get(), addr, len) != 0) {
    err = lastSocketError();
    call = "bind";
    return Socket();
  }
  if (::listen(s->get(), SOMAXCONN) != 0) {
    err = lastSocketError();
    call = "listen";
    return Socket();
  }
  return std::move(*s);
}

}  // namespace

base::Result<std::unique_ptr<TcpListener>> TcpListener::listen(const std::string& address) {
  auto hp = splitHostPort(address);
  if (!hp.ok()) return hp.error().wrap("listen tcp: ");
  const auto& [host, port] = *hp;

  Socket s;
  int err = 0;
  const char* call = "";
  if (host.empty()) {
    char* end = nullptr;
    errno = 0;
    long p = port.empty() ? 0 : std::strtol(port.c_str(), &end, 10);
    if (!port.empty() && (errno != 0 || *end != '\0' || p < 0 || p > 65535)) {
      std::optional<int> named = servicePort(port);
      if (!named) return base::Error(fmt::format("listen tcp: lookup tcp/{}: unknown port", port));
      p = *named;
    }
    // Every interface: one IPv6 socket that takes IPv4 too, or plain IPv4 where IPv6 is missing.
    sockaddr_in6 a6{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_any;
    a6.sin6_port = htons(static_cast<uint16_t>(p));
    s = bindListen(AF_INET6, reinterpret_cast<sockaddr*>(&a6), sizeof a6, true, err, call);
    SocketErrc why = classify(err);
    if (!s && (why == SocketErrc::familyUnsupported || why == SocketErrc::addressUnavailable ||
               std::strcmp(call, "socket") == 0)) {
      sockaddr_in a4{};
      a4.sin_family = AF_INET;
      a4.sin_addr.s_addr = htonl(INADDR_ANY);
      a4.sin_port = htons(static_cast<uint16_t>(p));
      s = bindListen(AF_INET, reinterpret_cast<sockaddr*>(&a4), sizeof a4, false, err, call);
    }
  } else {
    Lookup list;
    lookup(host, port, true, list);
    switch (list.failure) {
      case Lookup::Failure::none: break;
      case Lookup::Failure::unknownPort: return base::Error(fmt::format("listen tcp: lookup tcp/{}: unknown port", port));
      case Lookup::Failure::noSuchHost: return base::Error(fmt::format("listen tcp: lookup {}: no such host", host));
      case Lookup::Failure::other: return base::Error(fmt::format("listen tcp: lookup {}: {}", host, list.why));
    }
    // A name with both kinds of address listens on its IPv4 one, as most callers expect of "localhost".
    const addrinfo* pick = nullptr;
    for (const addrinfo* ai = list.head; ai != nullptr && pick == nullptr; ai = ai->ai_next) {
      if (ai->ai_family == AF_INET) pick = ai;
    }
    if (pick == nullptr) pick = list.head;
    s = bindListen(pick->ai_family, pick->ai_addr, static_cast<socklen_t>(pick->ai_addrlen), false, err, call);
  }
  if (!s) return base::Error(fmt::format("listen tcp {}: {}: {}", address, call, socketErrorText(err)));

  auto wake = Wakeup::make();
  if (!wake.ok()) return wake.error().wrap(fmt::format("listen tcp {}: ", address));
  return std::unique_ptr<TcpListener>(new TcpListener(std::move(s), std::move(*wake)));
}

base::Result<std::unique_ptr<TcpConn>> TcpListener::accept() {
  for (;;) {
    if (closed_.load()) return base::Error::closed();
    PollEntry p[2] = {{s_.get(), kPollIn, 0}, {wake_->handle(), kPollIn, 0}};
    int rc = pollSockets(p, 2, -1);
    if (rc < 0) {
      int err = lastSocketError();
      if (classify(err) == SocketErrc::interrupted) continue;
      return base::Error(fmt::format("accept tcp {}: poll: {}", address(), socketErrorText(err)));
    }
    if (closed_.load() || (p[1].revents & kPollIn)) return base::Error::closed();
    if (rc == 0) continue;
    SocketHandle fd = acceptOne(s_.get());
    if (fd == kNoSocket) {
      int e = lastSocketError();
      // Nothing waiting after all, or a client that gave up between poll and accept: wait again.
      SocketErrc why = classify(e);
      if (why == SocketErrc::interrupted || why == SocketErrc::wouldBlock || why == SocketErrc::connectionGone) continue;
      if (closed_.load()) return base::Error::closed();
      return base::Error(fmt::format("accept tcp {}: accept: {}", address(), socketErrorText(e)));
    }
    return std::make_unique<TcpConn>(Socket(fd));
  }
}

void TcpListener::close() {
  if (closed_.exchange(true)) return;
  // Stop taking connections now (on Linux shutdown of a listening socket ends the listen), and
  // wake accept(); the socket is closed by the destructor.
  (void)shutdownSocket(s_.get(), false);
  wake_->signal();
}

std::string TcpListener::address() const { return address_; }

}  // namespace net
