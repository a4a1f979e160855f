// The server's handshake deadline against peers that misbehave, and the client's keepalive and
// end-of-connection handling, with a proxy that can freeze or cut the connection.
#include "src/ssh/client.h"
#include "src/ssh/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "src/net/tcp.h"
#include "tests/support/ssh_server.h"
#include "tests/support/process.h"
#include "tests/support/streams.h"
#include "tests/support/temp_dir.h"

using namespace std::chrono_literals;
using TestServer = test_support::SSHServer;

namespace {

std::string u32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string sshString(const std::string& s) { return u32(static_cast<uint32_t>(s.size())) + s; }

// A binary packet as sent before key exchange (no cipher, no MAC): length, padding length, payload,
// and at least 4 bytes of padding up to a multiple of 8.
std::string packet(const std::string& payload) {
  size_t pad = 8 - (5 + payload.size()) % 8;
  if (pad < 4) pad += 8;
  return u32(static_cast<uint32_t>(1 + payload.size() + pad)) + static_cast<char>(pad) + payload + std::string(pad, '\0');
}

const std::string kClientVersion = "SSH-2.0-OpenSSH_9.2\r\n";
const std::string kPasswordRequest = std::string(1, '\x32') + sshString("bbs") + sshString("ssh-connection") +
                                     sshString("password") + std::string(1, '\0') + sshString("secret");
const std::string kChannelOpen = std::string(1, '\x5a') + sshString("direct-tcpip") + u32(0) + u32(65536) +
                                 u32(32768) + sshString("door.example") + u32(513) + sshString("127.0.0.1") + u32(0);

struct BadPeer {
  const char* name;
  std::string bytes;  // sent right after connecting
  bool hangUp;        // then closes at once instead of waiting for the server
};

class HandshakeDeadline : public testing::TestWithParam<BadPeer> {};

TEST_P(HandshakeDeadline, ServerClosesWithinTheDeadlineAndGoesOn) {
  constexpr auto kHandshake = 500ms;
  TestServer server(test_support::echo, kHandshake);
  const BadPeer& peer = GetParam();
  auto start = std::chrono::steady_clock::now();
  auto conn = net::dial("127.0.0.1:" + server.port(), 2s);
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  if (!peer.bytes.empty()) {
    ASSERT_FALSE((*conn)->write(peer.bytes));
  }
  if (peer.hangUp) {
    (*conn)->close();
  } else {
    base::Error end;
    std::string got = test_support::readAll(**conn, 5s, &end);
    // The server speaks first, with its version line, and says nothing more to a bad peer
    // (a peer whose garbage is still unread when the server closes may see a reset instead).
    if (!got.empty() || peer.bytes.empty()) {
      EXPECT_EQ(got.substr(0, 23), "SSH-2.0-Quorvel_0.2.0\r\n");
    }
    EXPECT_FALSE(end.isTimeout()) << "the server never closed";
  }
  ASSERT_TRUE(server.waitEnded(1, 5s));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, kHandshake + 3s);  // well short of the fixture's usual 10 s
  EXPECT_FALSE(server.results()[0].empty());  // serve() reports the failed handshake
  EXPECT_EQ(server.attempts(), 0) << "no password reaches the check before key exchange";
  // The server goes on serving.
  auto good = server.connect();
  ASSERT_TRUE(good.ok()) << good.error().message();
}

INSTANTIATE_TEST_SUITE_P(
    Peers, HandshakeDeadline,
    testing::Values(BadPeer{"Garbage", "GET / HTTP/1.0\r\n\r\n" + std::string(300, '\xff'), false},
                    BadPeer{"Silent", "", false},
                    BadPeer{"VersionThenSilent", "SSH-2.0-OpenSSH_9.2\r\n", false},
                    BadPeer{"VersionThenGarbage", "SSH-2.0-OpenSSH_9.2\r\n" + std::string(64, '\xff'), false},
                    BadPeer{"DropsAtOnce", "", true},
                    BadPeer{"DropsAfterVersion", "SSH-2.0-OpenSSH_9.2\r\n", true},
                    // Malformed packets after a good version line.
                    BadPeer{"LengthPastTheLimit", kClientVersion + u32(0xfffffff0) + std::string(64, 'x'), false},
                    BadPeer{"LengthZero", kClientVersion + u32(0) + std::string(64, '\0'), false},
                    BadPeer{"LengthShorterThanItsHeader", kClientVersion + u32(1) + std::string(64, '\0'), false},
                    BadPeer{"PaddingLongerThanThePacket", kClientVersion + u32(12) + '\xc8' + std::string(60, '\0'), false},
                    BadPeer{"UnknownMessageNumber", kClientVersion + packet("\xc8unknown"), false},
                    BadPeer{"PasswordBeforeKeyExchange", kClientVersion + packet(kPasswordRequest), false},
                    BadPeer{"ChannelOpenBeforeKeyExchange", kClientVersion + packet(kChannelOpen), false}),
    [](const testing::TestParamInfo<BadPeer>& info) { return info.param.name; });

// A channel open after key exchange but before login reaches no handler: refused, or the end of the
// connection, never a channel. libssh's client will not send one before login; paramiko will.
TEST(BeforeLogin, AChannelOpenGetsNoChannel) {
  std::atomic<int> channels{0};
  TestServer server([&channels](std::shared_ptr<base::Stream> channel) {
    ++channels;
    test_support::echo(std::move(channel));
  });
  test_support::TempDir dir;
  std::string script = dir.write("early_open.py", R"(import socket, sys
import paramiko
t = paramiko.Transport(socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=10))
t.start_client(timeout=10)
try:
    t.open_channel("direct-tcpip", ("door.example", 513), ("127.0.0.1", 0), timeout=10)
    print("opened")
except paramiko.ChannelException as e:
    print("refused", e.code)
except Exception as e:
    print("ended")
)");
  // Debian's python3 (scripts/setup installs python3-paramiko for it), not another one on PATH.
  test_support::RunResult r = test_support::run({"/usr/bin/python3", script, server.port()});
  ASSERT_FALSE(r.error) << r.error.message();
  EXPECT_TRUE(r.out == "refused 1\n" || r.out == "ended\n") << r.out << r.err;
  EXPECT_EQ(channels.load(), 0);
  EXPECT_EQ(server.attempts(), 0);
}

// A TCP proxy that forwards until frozen (then holds everything back) or cut (then closes).
class Proxy {
 public:
  explicit Proxy(std::string target) : target_(std::move(target)) {
    auto l = net::TcpListener::listen("127.0.0.1:0");
    EXPECT_TRUE(l.ok());
    listener_ = std::move(*l);
    acceptThread_ = std::thread([this] { acceptLoop(); });
  }
  ~Proxy() {
    cut();
    listener_->close();
    acceptThread_.join();
    for (auto& t : pumps_) t.join();
  }
  std::string port() const { return net::splitHostPort(listener_->address())->second; }
  void freeze() {
    std::lock_guard lk(mu_);
    frozen_ = true;
  }
  void cut() {
    std::lock_guard lk(mu_);
    cut_ = true;
    for (auto& c : conns_) c->close();
    cv_.notify_all();
  }

 private:
  void acceptLoop() {
    for (;;) {
      auto in = listener_->accept();
      if (!in.ok()) return;
      auto out = net::dial(target_, 2s);
      if (!out.ok()) continue;
      std::shared_ptr<net::TcpConn> a = std::move(*in), b = std::move(*out);
      std::lock_guard lk(mu_);
      conns_.push_back(a);
      conns_.push_back(b);
      pumps_.emplace_back([this, a, b] { pump(*a, *b); });
      pumps_.emplace_back([this, a, b] { pump(*b, *a); });
    }
  }
  void pump(net::TcpConn& from, net::TcpConn& to) {
    char buf[65536];
    for (;;) {
      auto n = from.read(buf, sizeof buf);
      if (!n.ok()) break;
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return !frozen_ || cut_; });
      if (cut_) break;
      lk.unlock();
      if (to.write(std::string_view(buf, *n))) break;
    }
    to.close();
    from.close();
  }

  std::string target_;
  std::unique_ptr<net::TcpListener> listener_;
  std::thread acceptThread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool frozen_ = false;
  bool cut_ = false;
  std::list<std::shared_ptr<net::TcpConn>> conns_;  // guarded by mu_
  std::list<std::thread> pumps_;                    // guarded by mu_ while acceptThread_ runs
};

TEST(Keepalive, TheServerAnswersEveryKeepalive) {
  TestServer server;
  auto conn = server.connect();
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE((*conn)->keepalive(5s)) << i;
  // And the connection still carries channels.
  auto ch = (*conn)->openDirectTcpip("h", 1, "0.0.0.0", 0);
  ASSERT_TRUE(ch.ok()) << ch.error().message();
  ASSERT_FALSE((*ch)->write("after keepalives"));
  auto got = test_support::readExactly(**ch, 16, 5s);
  EXPECT_EQ(got.ok() ? *got : got.error().message(), "after keepalives");
}

TEST(Keepalive, AFrozenServerIsNoticed) {
  TestServer server;
  Proxy proxy("127.0.0.1:" + server.port());
  auto settings = server.clientSettings();
  settings.port = proxy.port();
  auto conn = ssh::ClientConnection::connect(settings);
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  EXPECT_FALSE((*conn)->keepalive(5s));
  proxy.freeze();
  auto start = std::chrono::steady_clock::now();
  base::Error err = (*conn)->keepalive(300ms);
  EXPECT_TRUE(err.isTimeout()) << err.message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  (*conn)->close();
  EXPECT_TRUE((*conn)->wait());
  proxy.cut();
}

TEST(Keepalive, ACutConnectionEndsWaitAndFailsItsChannels) {
  TestServer server;
  Proxy proxy("127.0.0.1:" + server.port());
  auto settings = server.clientSettings();
  settings.port = proxy.port();
  auto conn = ssh::ClientConnection::connect(settings);
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  auto ch = (*conn)->openDirectTcpip("h", 1, "0.0.0.0", 0);
  ASSERT_TRUE(ch.ok()) << ch.error().message();
  std::thread cutter([&] {
    std::this_thread::sleep_for(100ms);
    proxy.cut();
  });
  base::Error end = (*conn)->wait();
  cutter.join();
  EXPECT_TRUE(end);
  char buf[4];
  EXPECT_FALSE((*ch)->read(buf, sizeof buf).ok());
  EXPECT_TRUE((*conn)->keepalive(1s));
  EXPECT_FALSE((*conn)->openDirectTcpip("h", 1, "0.0.0.0", 0).ok());
}

}  // namespace
