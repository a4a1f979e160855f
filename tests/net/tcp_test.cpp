/*
 * Exercises the TCP layer over loopback sockets: splitting and joining addresses, moving bytes,
 * deadlines, closing, handing over a descriptor, and the exact error texts of listen and dial.
 * connect() builds a listener with both ends of one connection, and most Tcp tests start from it.
 * Where a call has to block, a second thread makes that call or the one that unblocks it. Results
 * cross threads through plain locals without a lock, so join() must come before they are checked.
 * Several expectations rest on Linux itself, through its error wording, /proc and the send queue
 * ioctl.
 */
#include "src/net/tcp.h"  // first: the header must stand on its own

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "tests/support/door_bbs.h"  // refusingAddress
#include "tests/support/streams.h"
#include "tests/support/wait.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(HostPort, Split) {
  struct Case {
    std::string in, host, port, error;
  } cases[] = {
      {"127.0.0.1:2022", "127.0.0.1", "2022", ""},
      {":2022", "", "2022", ""},
      {"[::1]:22", "::1", "22", ""},
      {"[::]:0", "::", "0", ""},
      {"hub.example.org:ssh", "hub.example.org", "ssh", ""},
      {"host:", "host", "", ""},
      {"127.0.0.1", "", "", "address 127.0.0.1: missing port in address"},
      {"::1:22", "", "", "address ::1:22: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1:22", "", "", "address [::1:22: missing ']' in address"},
      {"[::1]x:22", "", "", "address [::1]x:22: unexpected ']' in address"},
      {"a]:22", "", "", "address a]:22: unexpected ']' in address"},
      {"", "", "", "address : missing port in address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = net::splitHostPort(c.in);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().message(), c.error);
      // A failed result holds no pair, so the host and port checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->first, c.host);
    EXPECT_EQ(r->second, c.port);
  }
}

TEST(HostPort, Join) {
  EXPECT_EQ(net::joinHostPort("127.0.0.1", "22"), "127.0.0.1:22");
  EXPECT_EQ(net::joinHostPort("::1", "22"), "[::1]:22");
  EXPECT_EQ(net::joinHostPort("", "22"), ":22");
}

std::string portOf(const std::string& address) { return net::splitHostPort(address)->second; }

/// A listener on 127.0.0.1 and one connection to it, both ends.
struct Connected {
  // Members are destroyed in reverse order, so the listener outlives both ends of the connection.
  std::unique_ptr<net::TcpListener> listener;
  std::unique_ptr<net::TcpConn> client;
  std::unique_ptr<net::TcpConn> server;
};

// Port 0 lets the system choose a free port, which is then read back from the listener's address.
// The host to dial is separate because a listener on ":0" reports a wildcard host. On failure the
// result comes back partly filled; server is set last, so a caller that finds it non-null has all
// three members. One thread is enough, since the kernel completes the handshake before accept() is
// called.
Connected connect(const std::string& listenAddress = "127.0.0.1:0", const std::string& dialHost = "127.0.0.1") {
  Connected c;
  auto l = net::TcpListener::listen(listenAddress);
  EXPECT_TRUE(l.ok()) << l.error().message();
  if (!l.ok()) return c;
  c.listener = std::move(*l);
  auto d = net::dial(net::joinHostPort(dialHost, portOf(c.listener->address())), 2s);
  EXPECT_TRUE(d.ok()) << d.error().message();
  if (!d.ok()) return c;
  c.client = std::move(*d);
  auto a = c.listener->accept();
  EXPECT_TRUE(a.ok()) << a.error().message();
  if (a.ok()) c.server = std::move(*a);
  return c;
}

TEST(Tcp, ExchangeAndAddresses) {
  Connected c = connect();
  ASSERT_TRUE(c.server);
  EXPECT_NE(portOf(c.listener->address()), "0");
  EXPECT_EQ(c.client->remoteAddress(), c.listener->address());
  EXPECT_EQ(c.server->remoteAddress(), c.client->localAddress());
  EXPECT_EQ(c.server->localAddress(), c.client->remoteAddress());

  // An error object tests true when it holds an error, so ASSERT_FALSE here means the write
  // succeeded.
  ASSERT_FALSE(c.client->write("hello"));
  auto got = test_support::readExactly(*c.server, 5);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "hello");
  // The explicit length is needed because the data starts with a zero byte; built from the bare
  // literal, the string would be empty.
  ASSERT_FALSE(c.server->write(std::string("\0\xff\r\n", 4)));
  got = test_support::readExactly(*c.client, 4);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, std::string("\0\xff\r\n", 4));
}

TEST(Tcp, BulkBothWaysAtOnce) {
  // Both sides write 4 MB while the other reads: writes must be whole even when split by the kernel.
  Connected c = connect();
  ASSERT_TRUE(c.server);
  std::string data(4 << 20, '\0');
  // The i / 4096 term shifts the pattern by one for each 4096-byte block: byte 0 is 0, and byte
  // 4096 is 28672 + 1, which is 1 modulo 256. Without it the data would repeat every 256 bytes,
  // and a lost or swapped block could go unnoticed.
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7 + i / 4096);
  std::string gotByServer;
  // Each side needs its own writer thread beside its reader. If both sides wrote before reading,
  // both could block on full buffers and never finish. closeWrite() after the data is what lets
  // the other side's readAll() end.
  std::thread serverSide([&] {
    std::thread w([&] {
      EXPECT_FALSE(c.server->write(data));
      EXPECT_FALSE(c.server->closeWrite());
    });
    gotByServer = test_support::readAll(*c.server);
    w.join();
  });
  std::thread w([&] {
    EXPECT_FALSE(c.client->write(data));
    EXPECT_FALSE(c.client->closeWrite());
  });
  std::string gotByClient = test_support::readAll(*c.client);
  w.join();
  serverSide.join();
  EXPECT_TRUE(gotByClient == data);
  EXPECT_TRUE(gotByServer == data);
}

TEST(Tcp, EveryInterfaceTakesIPv4) {
  Connected c = connect(":0", "127.0.0.1");
  ASSERT_TRUE(c.server);
  std::string addr = c.listener->address();
  EXPECT_TRUE(addr.rfind("[::]:", 0) == 0 || addr.rfind("0.0.0.0:", 0) == 0) << addr;
  // A v4 client of a dual-stack listener shows as plain IPv4, not ::ffff:127.0.0.1.
  EXPECT_EQ(c.server->remoteAddress(), c.client->localAddress());
  EXPECT_EQ(c.server->remoteAddress().rfind("127.0.0.1:", 0), 0u) << c.server->remoteAddress();
}

bool haveIPv6Loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // Creating an IPv6 socket can succeed on a machine where ::1 is not configured, so the bind
  // decides. The port stays 0, which avoids a clash with one in use.
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST(Tcp, IPv6Loopback) {
  if (!haveIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  Connected c = connect("[::1]:0", "::1");
  ASSERT_TRUE(c.server);
  EXPECT_EQ(c.listener->address().rfind("[::1]:", 0), 0u);
  EXPECT_EQ(c.client->remoteAddress(), c.listener->address());
  EXPECT_EQ(c.server->remoteAddress(), c.client->localAddress());
  ASSERT_FALSE(c.client->write("v6"));
  auto got = test_support::readExactly(*c.server, 2);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "v6");
}

TEST(Tcp, ReadDeadline) {
  Connected c = connect();
  ASSERT_TRUE(c.server);
  auto start = Clock::now();
  // The deadline is a point in time, not a duration. It is counted from the same start that the
  // elapsed time is measured from, so the 50ms lower bound below holds exactly.
  c.server->setReadDeadline(start + 50ms);
  char buf[16];
  auto r = c.server->read(buf, sizeof buf);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().isTimeout());
  EXPECT_EQ(r.error().message(), "i/o timeout");
  EXPECT_GE(Clock::now() - start, 50ms);
  EXPECT_LT(Clock::now() - start, 2s);

  // A passed deadline fails at once, even with data waiting; clearing it lets the data through.
  ASSERT_FALSE(c.client->write("x"));
  // Waits until the byte has reached the server's socket. Otherwise the timeout that follows might
  // only show that nothing had arrived yet. That failed read must also leave the "x" in place for
  // the read after the deadline is cleared.
  ASSERT_TRUE(test_support::waitUntil([&] {
    pollfd readable{static_cast<int>(c.server->fd()), POLLIN, 0};
    return ::poll(&readable, 1, 0) == 1;
  }));
  r = c.server->read(buf, sizeof buf);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().isTimeout());
  c.server->setReadDeadline(std::nullopt);
  r = c.server->read(buf, sizeof buf);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::string(buf, *r), "x");

  // Data that arrives before the deadline is read normally.
  c.server->setReadDeadline(Clock::now() + 5s);
  std::thread later([&] {
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(c.client->write("y"));
  });
  r = c.server->read(buf, sizeof buf);
  later.join();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(std::string(buf, *r), "y");
}

TEST(Tcp, CloseWakesBlockedRead) {
  Connected c = connect();
  ASSERT_TRUE(c.server);
  base::Error err;
  std::thread reader([&] {
    char buf[16];
    auto r = c.server->read(buf, sizeof buf);
    err = r.error();
  });
  std::this_thread::sleep_for(30ms);
  c.server->close();
  reader.join();
  EXPECT_EQ(err.kind(), base::ErrorKind::closed);
  // The peer sees the end of the stream.
  char buf[4];
  auto r = c.client->read(buf, sizeof buf);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().isEOF());
  c.server->close();  // twice is harmless
  EXPECT_EQ(c.server->write("x").kind(), base::ErrorKind::closed);
}

TEST(Tcp, CloseWakesBlockedWrite) {
  // The peer never reads, so a large write blocks once the socket buffers are full.
  Connected c = connect();
  ASSERT_TRUE(c.server);
  base::Error err;
  std::thread writer([&] { err = c.client->write(std::string(64 << 20, 'x')); });
  // The writer is inside its write once bytes wait in the socket's send queue.
  EXPECT_TRUE(test_support::waitUntil([&] {
    int queued = 0;
    return ::ioctl(c.client->fd(), SIOCOUTQ, &queued) == 0 && queued > 0;
  }));
  c.client->close();
  writer.join();
  EXPECT_EQ(err.kind(), base::ErrorKind::closed);
}

TEST(Tcp, WriteDeadline) {
  // The peer never reads: once the buffers are full the write waits until its deadline.
  Connected c = connect();
  ASSERT_TRUE(c.server);
  auto start = Clock::now();
  c.client->setWriteDeadline(start + 100ms);
  base::Error err;
  std::string chunk(1 << 20, 'x');
  // The one deadline covers the whole loop, not each write. Early chunks may fit into the buffers
  // and succeed; the loop stops at the first error.
  for (int i = 0; i < 64 && !err; i++) err = c.client->write(chunk);
  EXPECT_TRUE(err.isTimeout()) << err.message();
  EXPECT_GE(Clock::now() - start, 100ms);
  EXPECT_LT(Clock::now() - start, 5s);
  // Cleared, small writes go through again once the peer reads.
  c.client->setWriteDeadline(std::nullopt);
  std::thread drain([&] { test_support::readAll(*c.server, 10s); });
  EXPECT_FALSE(c.client->write("more"));
  c.client->close();
  drain.join();
}

TEST(Tcp, CloseWriteIsEndOfStreamAndTheOtherWayGoesOn) {
  Connected c = connect();
  ASSERT_TRUE(c.server);
  ASSERT_FALSE(c.client->write("last"));
  ASSERT_FALSE(c.client->closeWrite());
  base::Error end;
  EXPECT_EQ(test_support::readAll(*c.server, 5s, &end), "last");
  EXPECT_TRUE(end.isEOF());
  EXPECT_EQ(end.message(), "EOF");
  // The half that was not closed still carries data.
  ASSERT_FALSE(c.server->write("reply"));
  ASSERT_FALSE(c.server->closeWrite());
  EXPECT_EQ(test_support::readAll(*c.client, 5s, &end), "reply");
  EXPECT_TRUE(end.isEOF());
}

TEST(Tcp, WriteToAGonePeerFailsWithoutSignal) {
  // SIGPIPE would end the test program; the write must come back with an error instead.
  Connected c = connect();
  ASSERT_TRUE(c.server);
  c.server.reset();  // closes the socket
  base::Error err;
  // The first write after the peer has gone can still succeed, because it only hands bytes to the
  // kernel. The failure shows once the peer's reset has come back, hence the repeats with short
  // pauses.
  for (int i = 0; i < 100 && !err; i++) {
    err = c.client->write(std::string(64 << 10, 'x'));
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(err);
  // Only the start of the message is compared, as the system's reason can differ with timing. Both
  // addresses must still be available after the connection has failed.
  EXPECT_EQ(err.message().rfind("write tcp " + c.client->localAddress() + "->" + c.client->remoteAddress() + ": ", 0), 0u)
      << err.message();
}

TEST(Tcp, ReleaseHandsOverTheSocket) {
  Connected c = connect();
  ASSERT_TRUE(c.server);
  net::Socket socket = c.client->release();
  ASSERT_TRUE(socket);
  int fd = static_cast<int>(socket.get());
  c.client.reset();  // must not close fd
  // Back in blocking mode for the library that takes it over (libssh writes it only when poll
  // says it can, and takes a "would block" for a broken connection).
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  // Ownership now lies with socket, and fd is just its number. This raw write succeeds only if
  // destroying the connection object left the descriptor open.
  ASSERT_EQ(::write(fd, "ok", 2), 2);
  auto got = test_support::readExactly(*c.server, 2);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "ok");
}

size_t openFds() {
  size_t n = 0;
  // The iterator's own descriptor is counted too, but equally in both counts, so comparing them
  // still works.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n++;
  return n;
}

TEST(Tcp, NoDescriptorLeftBehind) {
  size_t before = openFds();
  for (int i = 0; i < 3; i++) {
    Connected c = connect();
    ASSERT_TRUE(c.server);
    c.server->close();
    (void)net::dial(test_support::refusingAddress(), 1s);
    (void)net::TcpListener::listen(c.listener->address());  // fails: in use
  }
  EXPECT_EQ(openFds(), before);
}

TEST(Listener, CloseWakesAcceptAndStopsListening) {
  auto l = net::TcpListener::listen("127.0.0.1:0");
  ASSERT_TRUE(l.ok());
  std::string address = (*l)->address();
  base::Error err;
  std::thread acceptor([&] { err = (*l)->accept().error(); });
  std::this_thread::sleep_for(30ms);
  (*l)->close();
  acceptor.join();
  EXPECT_EQ(err.kind(), base::ErrorKind::closed);
  EXPECT_EQ((*l)->accept().error().kind(), base::ErrorKind::closed);
  // The port no longer takes connections, although the object still exists.
  auto d = net::dial(address, 1s);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message(), "dial tcp " + address + ": connect: connection refused");
}

TEST(Listener, Errors) {
  auto l = net::TcpListener::listen("127.0.0.1:0");
  ASSERT_TRUE(l.ok());
  std::string address = (*l)->address();
  auto again = net::TcpListener::listen(address);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "listen tcp " + address + ": bind: address already in use");

  auto bad = net::TcpListener::listen("2022");
  ASSERT_FALSE(bad.ok());
  // The address fails to split before any bind is tried, so the message has no address after
  // "listen tcp", unlike the one above.
  EXPECT_EQ(bad.error().message(), "listen tcp: address 2022: missing port in address");
}

TEST(Dial, Refused) {
  std::string address;
  {
    // The listener lives only in this block. Its destruction frees the port, leaving an address
    // where nobody listens.
    auto l = net::TcpListener::listen("127.0.0.1:0");
    ASSERT_TRUE(l.ok());
    address = (*l)->address();
  }
  auto start = Clock::now();
  auto d = net::dial(address, 5s);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message(), "dial tcp " + address + ": connect: connection refused");
  EXPECT_FALSE(d.error().isTimeout());
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST(Dial, BadAddress) {
  auto d = net::dial("localhost", 1s);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message(), "dial tcp: address localhost: missing port in address");
}

TEST(Dial, TimeLimit) {
  // A listener whose accept queue is full drops new SYNs, so a further connect hangs until the limit.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Even with a backlog of 0 Linux queues a connection before it starts dropping, so the first
  // dials may succeed and the loop below tries up to 8 times.
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
  std::string address = fmt::format("127.0.0.1:{}", ntohs(a.sin_port));

  std::vector<std::unique_ptr<net::TcpConn>> queued;
  base::Error err;
  Clock::duration took{};
  for (int i = 0; i < 8 && !err; i++) {
    auto start = Clock::now();
    auto d = net::dial(address, 150ms);
    // Overwritten on each round, so after the loop it holds the time of the dial that failed, not
    // the sum of them all.
    took = Clock::now() - start;
    if (d.ok()) {
      queued.push_back(std::move(*d));
    } else {
      err = d.error();
    }
  }
  ::close(fd);
  ASSERT_TRUE(err) << "the accept queue never filled";
  EXPECT_TRUE(err.isTimeout());
  EXPECT_EQ(err.message(), "dial tcp " + address + ": i/o timeout");
  EXPECT_GE(took, 150ms);
  EXPECT_LT(took, 2s);
}

}  // namespace
