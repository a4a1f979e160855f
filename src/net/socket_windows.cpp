// Winsock: sockets are SOCKET handles, errors come from WSAGetLastError(), there is no per-call
// non-blocking flag (sockets that are read or written without waiting are put in non-blocking
// mode), no SIGPIPE, and sockets are inherited by child processes unless told otherwise.
#include <algorithm>

#include <fmt/format.h>

#include "src/net/socket.h"
#include "src/net/socket_system.h"
#include "src/os/os.h"

namespace net {
namespace {

SOCKET sock(SocketHandle s) { return static_cast<SOCKET>(s); }

// WSAPoll is not guaranteed to return when another thread shuts the socket down; a wait is cut
// into slices of this length so that the caller sees its closed flag soon after.
constexpr int kPollSliceMs = 200;

void noInherit(SOCKET s) { (void)SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0); }

}  // namespace

void closeSocket(SocketHandle s) {
  if (s != kNoSocket) ::closesocket(sock(s));
}

int lastSocketError() { return WSAGetLastError(); }

std::string socketErrorText(int code) { return os::errorText(code); }

SocketErrc classify(int code) {
  switch (code) {
    case WSAEINTR: return SocketErrc::interrupted;
    case WSAEWOULDBLOCK:
    case WSAEINPROGRESS: return SocketErrc::wouldBlock;
    case WSAETIMEDOUT: return SocketErrc::timedOut;
    case WSAEAFNOSUPPORT: return SocketErrc::familyUnsupported;
    case WSAEADDRNOTAVAIL: return SocketErrc::addressUnavailable;
    case WSAECONNRESET:
    case WSAECONNABORTED: return SocketErrc::connectionGone;
    default: return SocketErrc::other;
  }
}

int timedOutCode() { return WSAETIMEDOUT; }

base::Result<Socket> openTcpSocket(int family) {
  SOCKET s = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return base::Error(socketErrorText(WSAGetLastError()));
  Socket owned(static_cast<SocketHandle>(s));
  if (!setNonBlocking(owned.get(), true)) return base::Error(socketErrorText(WSAGetLastError()));
  return owned;
}

SocketHandle acceptOne(SocketHandle listener) {
  SOCKET s = ::accept(sock(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return kNoSocket;
  noInherit(s);
  return static_cast<SocketHandle>(s);
}

bool setNonBlocking(SocketHandle s, bool nonBlocking) {
  u_long mode = nonBlocking ? 1 : 0;
  return ::ioctlsocket(sock(s), FIONBIO, &mode) == 0;
}

void setNoDelay(SocketHandle s) {
  BOOL one = TRUE;
  (void)::setsockopt(sock(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

void setListenOptions(SocketHandle s) {
  BOOL one = TRUE;
  (void)::setsockopt(sock(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
}

bool shutdownSocket(SocketHandle s, bool writeOnly) {
  return ::shutdown(sock(s), writeOnly ? SD_SEND : SD_BOTH) == 0;
}

IoResult sendSome(SocketHandle s, const char* data, size_t len) {
  int n = ::send(sock(s), data, static_cast<int>(std::min<size_t>(len, 1 << 30)), 0);
  return n == SOCKET_ERROR ? IoResult{-1, WSAGetLastError()} : IoResult{n, 0};
}

IoResult recvSome(SocketHandle s, char* buf, size_t len) {
  int n = ::recv(sock(s), buf, static_cast<int>(std::min<size_t>(len, 1 << 30)), 0);
  return n == SOCKET_ERROR ? IoResult{-1, WSAGetLastError()} : IoResult{n, 0};
}

const short kPollIn = POLLIN;
const short kPollOut = POLLOUT;
const short kPollTrouble = POLLHUP | POLLERR | POLLNVAL;

int pollSockets(PollEntry* entries, size_t count, int timeoutMs) {
  WSAPOLLFD p[8];
  if (count > sizeof p / sizeof p[0]) {
    WSASetLastError(WSAEINVAL);
    return -1;
  }
  for (size_t i = 0; i < count; i++) p[i] = {sock(entries[i].socket), entries[i].events, 0};
  int slice = timeoutMs < 0 || timeoutMs > kPollSliceMs ? kPollSliceMs : timeoutMs;
  int rc = ::WSAPoll(p, static_cast<ULONG>(count), slice);
  for (size_t i = 0; i < count; i++) entries[i].revents = rc > 0 ? p[i].revents : 0;
  return rc;
}

int waitConnected(SocketHandle s, int timeoutMs) {
  // select, not WSAPoll: WSAPoll does not report a refused connect on every Windows version.
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(sock(s), &writable);
  FD_SET(sock(s), &failed);
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  int rc = ::select(0, nullptr, &writable, &failed, timeoutMs < 0 ? nullptr : &tv);
  return rc == SOCKET_ERROR ? -1 : (rc > 0 ? 1 : 0);
}

int connectResult(SocketHandle s) {
  int err = 0;
  int len = sizeof err;
  if (::getsockopt(sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return WSAGetLastError();
  return err;
}

base::Result<std::unique_ptr<Wakeup>> Wakeup::make() {
  // A loopback connection with itself: the writer sends a byte, the reader becomes readable.
  auto fail = [](const char* call) { return base::Error(fmt::format("wake-up socket: {}: {}", call, socketErrorText(WSAGetLastError()))); };
  auto listener = openTcpSocket(AF_INET);
  if (!listener.ok()) return listener.error().wrap("wake-up socket: ");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  if (::bind(sock(listener->get()), reinterpret_cast<sockaddr*>(&a), len) != 0) return fail("bind");
  if (::listen(sock(listener->get()), 1) != 0) return fail("listen");
  if (::getsockname(sock(listener->get()), reinterpret_cast<sockaddr*>(&a), &len) != 0) return fail("getsockname");
  auto writer = openTcpSocket(AF_INET);
  if (!writer.ok()) return writer.error().wrap("wake-up socket: ");
  if (::connect(sock(writer->get()), reinterpret_cast<sockaddr*>(&a), len) != 0 &&
      classify(WSAGetLastError()) != SocketErrc::wouldBlock) {
    return fail("connect");
  }
  Socket reader;
  for (int tries = 0; tries < 50 && !reader; tries++) {
    PollEntry e{listener->get(), kPollIn, 0};
    if (pollSockets(&e, 1, 100) < 0) return fail("poll");
    reader.reset(acceptOne(listener->get()));
  }
  if (!reader) return fail("accept");
  if (!setNonBlocking(reader.get(), true)) return fail("ioctlsocket");
  setNoDelay(writer->get());
  return std::unique_ptr<Wakeup>(new Wakeup(std::move(reader), std::move(*writer)));
}

void Wakeup::signal() {
  char one = 1;
  // A full buffer leaves the reader readable all the same.
  (void)::send(sock(writeEnd()), &one, 1, 0);
}

void Wakeup::drain() {
  char buf[256];
  while (::recv(sock(read_.get()), buf, sizeof buf, 0) > 0) {
  }
}

Lookup::~Lookup() {
  if (head != nullptr) freeaddrinfo(head);
}

void lookup(const std::string& host, const std::string& port, bool passive, Lookup& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = passive ? AI_PASSIVE : AI_ADDRCONFIG;
  const char* node = host.empty() ? nullptr : host.c_str();
  const char* service = port.empty() ? "0" : port.c_str();
  int rc = getaddrinfo(node, service, &hints, &out.head);
  if (!passive && rc == EAI_NONAME) {
    hints.ai_flags = 0;  // AI_ADDRCONFIG hides loopback-only families: ask once more without it
    rc = getaddrinfo(node, service, &hints, &out.head);
  }
  if (rc == 0) return;
  out.head = nullptr;
  if (rc == EAI_NONAME || rc == WSANO_DATA) {
    out.failure = Lookup::Failure::noSuchHost;
  } else if (rc == EAI_SERVICE) {
    out.failure = Lookup::Failure::unknownPort;
  } else {
    out.failure = Lookup::Failure::other;
    out.why = socketErrorText(rc);  // getaddrinfo's codes are Winsock error codes
  }
}

std::optional<int> servicePort(const std::string& name) {
  // Winsock keeps the answer in storage of the calling thread.
  servent* s = ::getservbyname(name.c_str(), "tcp");
  if (s == nullptr) return std::nullopt;
  return ntohs(static_cast<u_short>(s->s_port));
}

}  // namespace net
