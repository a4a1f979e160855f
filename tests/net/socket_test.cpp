// The socket seam and the TCP behaviour that rests on it, written only against src/net so that the
// same cases run on Linux and, in windows_test, on Windows (under wine).
#include "src/net/socket.h"  // first: the header must stand on its own

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "src/net/tcp.h"

namespace {

using namespace std::chrono_literals;

bool readable(net::SocketHandle s, int timeoutMs) {
  net::PollEntry e{s, net::kPollIn, 0};
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {  // a wait may end early (in slices on Windows)
    int left = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
    int rc = net::pollSockets(&e, 1, left < 0 ? 0 : left);
    if (rc != 0) return rc > 0 && (e.revents & net::kPollIn);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

TEST(Wakeup, SignalsMergeUntilDrainedAndWakeAWaitInAnotherThread) {
  auto w = net::Wakeup::make();
  ASSERT_TRUE(w.ok()) << w.error().message();
  net::Wakeup& wake = **w;
  EXPECT_FALSE(readable(wake.handle(), 0));
  wake.signal();
  wake.signal();
  EXPECT_TRUE(readable(wake.handle(), 1000));
  wake.drain();  // one drain empties both signals
  EXPECT_FALSE(readable(wake.handle(), 50));

  auto start = std::chrono::steady_clock::now();
  std::thread signaller([&] {
    std::this_thread::sleep_for(100ms);
    wake.signal();
  });
  EXPECT_TRUE(readable(wake.handle(), 5000));
  signaller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

struct Pair {
  std::unique_ptr<net::TcpListener> listener;
  std::unique_ptr<net::TcpConn> client, server;
};

Pair connectedPair() {
  Pair p;
  auto l = net::TcpListener::listen("127.0.0.1:0");
  EXPECT_TRUE(l.ok()) << l.error().message();
  if (!l.ok()) return p;
  p.listener = std::move(*l);
  auto c = net::dial(p.listener->address(), 5s);
  EXPECT_TRUE(c.ok()) << c.error().message();
  if (!c.ok()) return p;
  p.client = std::move(*c);
  auto s = p.listener->accept();
  EXPECT_TRUE(s.ok()) << s.error().message();
  if (s.ok()) p.server = std::move(*s);
  return p;
}

TEST(Sockets, BytesBothWaysThenEndOfStream) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.server);
  std::string big(3 << 20, 'q');  // more than the socket buffers: the writer must wait for the reader
  std::thread writer([&] { EXPECT_FALSE(p.client->write(big)); EXPECT_FALSE(p.client->closeWrite()); });
  std::string got;
  char buf[65536];
  for (;;) {
    auto n = p.server->read(buf, sizeof buf);
    if (!n.ok()) {
      EXPECT_EQ(n.error().kind(), base::ErrorKind::eof) << n.error().message();
      break;
    }
    got.append(buf, *n);
  }
  writer.join();
  EXPECT_EQ(got.size(), big.size());
  EXPECT_EQ(got, big);
  EXPECT_FALSE(p.server->write("back"));
  char back[4];
  auto n = p.client->read(back, sizeof back);
  ASSERT_TRUE(n.ok()) << n.error().message();
  EXPECT_EQ(std::string(back, *n), std::string("back").substr(0, *n));
}

TEST(Sockets, CloseFromAnotherThreadEndsBlockedReadAndAccept) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.server);
  std::thread closer([&] {
    std::this_thread::sleep_for(100ms);
    p.server->close();
    p.listener->close();
  });
  char buf[16];
  auto start = std::chrono::steady_clock::now();
  auto n = p.server->read(buf, sizeof buf);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().kind(), base::ErrorKind::closed) << n.error().message();
  auto a = p.listener->accept();
  ASSERT_FALSE(a.ok());
  EXPECT_EQ(a.error().kind(), base::ErrorKind::closed) << a.error().message();
  closer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(Sockets, ReadDeadlineEndsAnIdleRead) {
  Pair p = connectedPair();
  ASSERT_TRUE(p.server);
  p.server->setReadDeadline(std::chrono::steady_clock::now() + 150ms);
  char buf[16];
  auto n = p.server->read(buf, sizeof buf);
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error().kind(), base::ErrorKind::timeout) << n.error().message();
}

TEST(Sockets, ErrorsNameTheCallAndTheSystemsReason) {
  // A port in use: a second listener is refused (on Windows too, where the first one holds the
  // port exclusively).
  auto first = net::TcpListener::listen("127.0.0.1:0");
  ASSERT_TRUE(first.ok()) << first.error().message();
  std::string address = (*first)->address();
  auto second = net::TcpListener::listen(address);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().message().rfind("listen tcp " + address + ": bind: ", 0), 0u) << second.error().message();
  EXPECT_GT(second.error().message().size(), ("listen tcp " + address + ": bind: ").size());

  // Nobody listening: the dial fails at connect with the system's text.
  (*first)->close();
  first->reset();
  auto refused = net::dial(address, 5s);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message().rfind("dial tcp " + address + ": connect: ", 0), 0u) << refused.error().message();

  auto unknown = net::TcpListener::listen(":no-such-service-name");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(), "listen tcp: lookup tcp/no-such-service-name: unknown port");
}

}  // namespace
