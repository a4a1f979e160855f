// One "direct-tcpip" channel of the hub's SSH layer against plain loopback TCP: bulk data through
// an echo on the far side (MB/s, each byte going both ways) and small round trips (µs, median and
// p99). Both ends run in this process: the server of src/ssh with an echo session per channel, and
// the client of src/ssh.
//
//   ssh_channel_bench [--mb 256] [--rounds 5000] [--size 64]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <stdlib.h>

#include "src/base/version.h"
#include "src/net/tcp.h"
#include "src/ssh/client.h"
#include "src/ssh/key.h"
#include "src/ssh/server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Defaults when no flags are given; main() requires all three to be above zero before anything is
// measured.
struct Options {
  int mb = 256;
  int rounds = 5000;
  size_t size = 64;
};

// Ends the whole process with status 1 from whichever thread calls it, so callers need no error
// path after it.
[[noreturn]] void fail(const std::string& what) {
  fmt::print(stderr, "ssh_channel_bench: {}\n", what);
  std::exit(1);
}

// Runs on the far side of both measurements. It returns once a read or a write fails, which is
// what lets the thread running it be joined.
void echo(base::Stream& s) {
  std::vector<char> buf(64 * 1024);
  for (;;) {
    auto n = s.read(buf.data(), buf.size());
    if (!n.ok()) break;
    // Sends back only the *n bytes just read, since a read may fill less than the buffer.
    if (s.write(std::string_view(buf.data(), *n))) break;
  }
  (void)s.closeWrite();
  s.close();
}

struct Figures {
  double mbPerSec = 0;
  double medianUs = 0;
  double p99Us = 0;
};

// Bulk: a writer thread pushes mb MiB while this thread reads the echo back.
double bulk(base::Stream& s, int mb) {
  // The shift turns MiB into bytes: 256 becomes 268,435,456.
  const size_t total = static_cast<size_t>(mb) << 20;
  std::string chunk(64 * 1024, 'q');
  auto start = Clock::now();
  // Writing needs its own thread. If one thread sent everything before reading, the echo would
  // block on its own writes once the buffers filled, stop reading, and both ends would wait
  // forever.
  std::thread writer([&] {
    // A MiB is exactly 16 chunks of 64 KiB, so the bytes sent equal total and the read loop below
    // ends on the last one.
    for (size_t sent = 0; sent < total; sent += chunk.size())
      if (s.write(chunk)) fail("bulk write failed");
  });
  std::vector<char> buf(64 * 1024);
  size_t got = 0;
  while (got < total) {
    auto n = s.read(buf.data(), buf.size());
    if (!n.ok()) fail("bulk read: " + n.error().message());
    got += *n;
  }
  writer.join();
  double secs = std::chrono::duration<double>(Clock::now() - start).count();
  // Each byte is counted once although it travels out and back.
  return static_cast<double>(total) / (1 << 20) / secs;
}

// Round trips: write size bytes, read them back, one at a time.
void roundTrips(base::Stream& s, int rounds, size_t size, Figures& f) {
  std::string msg(size, 'r');
  std::vector<char> buf(size);
  std::vector<double> us;
  us.reserve(static_cast<size_t>(rounds));
  // The first 100 rounds are a warm-up and are not recorded, so 5000 rounds run 5100 exchanges and
  // keep 5000 samples.
  for (int i = 0; i < rounds + 100; ++i) {
    auto start = Clock::now();
    if (s.write(msg)) fail("round trip write failed");
    // The echo may come back in pieces; the clock stops only when all size bytes have arrived.
    for (size_t got = 0; got < size;) {
      auto n = s.read(buf.data() + got, size - got);
      if (!n.ok()) fail("round trip read: " + n.error().message());
      got += *n;
    }
    if (i >= 100) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  // The samples must be sorted first. With 5000 of them the median is index 2500 and the p99 index
  // 4950.
  f.medianUs = us[us.size() / 2];
  f.p99Us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

Figures measure(base::Stream& s, const Options& o) {
  Figures f;
  roundTrips(s, o.rounds, o.size, f);
  f.mbPerSec = bulk(s, o.mb);
  return f;
}

Figures plainTcp(const Options& o) {
  // Port 0 lets the system pick a free port, which is read back through address() when dialling.
  auto listener = net::TcpListener::listen("127.0.0.1:0");
  if (!listener.ok()) fail(listener.error().message());
  std::thread server([&] {
    auto c = (*listener)->accept();
    if (c.ok()) echo(**c);
  });
  auto conn = net::dial((*listener)->address(), 5s);
  if (!conn.ok()) fail(conn.error().message());
  Figures f = measure(**conn, o);
  (*conn)->close();
  // The connection has to be closed before this join, because the echo thread sits in read() until
  // then.
  server.join();
  return f;
}

Figures sshChannel(const Options& o) {
  // mkdtemp writes the generated name over the X characters, so this must be a writable array.
  char tmpl[] = "/tmp/quorvel-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) fail("no temporary folder");
  std::string dir = tmpl;
  auto keyText = ssh::Key::generateEd25519("bench");
  if (!keyText.ok()) fail(keyText.error().message());
  std::string keyPath = dir + "/host_ed25519";
  // The temporary stream is closed at the end of this statement, so the key is fully on disk
  // before the acceptor is created from its path.
  std::ofstream(keyPath) << *keyText;
  std::filesystem::permissions(keyPath, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  ssh::ServerSettings settings;
  settings.hostKeyPath = keyPath;
  settings.version = std::string("Quorvel_") + base::kVersion;
  auto server = ssh::Acceptor::create(settings);
  if (!server.ok()) fail(server.error().message());
  auto listener = net::TcpListener::listen("127.0.0.1:0");
  if (!listener.ok()) fail(listener.error().message());

  // Guards sessions while onChannel adds to it.
  std::mutex mu;
  std::vector<std::thread> sessions;
  ssh::ServerHandlers handlers;
  handlers.checkPassword = [](const std::string&, const std::string& pw, const std::string&) -> base::Result<std::string> {
    if (pw == "bench") return std::string("BENCH");
    return base::Error("refused");
  };
  handlers.onChannel = [&](std::shared_ptr<ssh::ChannelStream> ch) {
    std::lock_guard lk(mu);
    // Capturing ch by value keeps the channel alive until its echo ends; a thread per channel lets
    // the handler return at once.
    sessions.emplace_back([ch] { echo(*ch); });
  };
  std::thread conn([&] {
    auto c = (*listener)->accept();
    if (!c.ok()) return;
    std::string remote = (*c)->remoteAddress();
    (void)(*server)->serve((*c)->release(), remote, handlers);
  });

  ssh::ClientSettings cs;
  cs.host = "127.0.0.1";
  cs.port = net::splitHostPort((*listener)->address())->second;
  cs.user = "bench";
  cs.password = "bench";
  auto client = ssh::ClientConnection::connect(cs);
  if (!client.ok()) fail(client.error().message());
  // The door name and port reach no real service here: onChannel receives just the stream and
  // echoes on it.
  auto ch = (*client)->openDirectTcpip("door", 513, "0.0.0.0", 0);
  if (!ch.ok()) fail(ch.error().message());
  Figures f = measure(**ch, o);
  (*ch)->close();
  (*client)->close();
  (void)(*client)->wait();
  // Lets go of the client before waiting for the server side, whose thread ends when serve()
  // returns.
  client->reset();
  conn.join();
  // Joined after conn, so the thread that ran serve() has already finished.
  for (auto& t : sessions) t.join();
  std::filesystem::remove_all(dir);
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--mb") o.mb = std::atoi(argv[i + 1]);
    else if (a == "--rounds") o.rounds = std::atoi(argv[i + 1]);
    else if (a == "--size") o.size = static_cast<size_t>(std::atoi(argv[i + 1]));
    else fail("unknown option " + a);
  }
  // At least one round also guarantees that roundTrips() has a sample to index.
  if (o.mb <= 0 || o.rounds <= 0 || o.size == 0) fail("options must be positive");
  Figures tcp = plainTcp(o);
  Figures ssh = sshChannel(o);
  fmt::print("one channel, echo on the far side: {} MiB bulk, {} round trips of {} bytes\n", o.mb, o.rounds, o.size);
  fmt::print("{:<22} {:>10} {:>14} {:>11}\n", "", "bulk MB/s", "RTT median µs", "RTT p99 µs");
  fmt::print("{:<22} {:>10.0f} {:>14.0f} {:>11.0f}\n", "loopback TCP", tcp.mbPerSec, tcp.medianUs, tcp.p99Us);
  fmt::print("{:<22} {:>10.0f} {:>14.0f} {:>11.0f}\n", "SSH direct-tcpip", ssh.mbPerSec, ssh.medianUs, ssh.p99Us);
  return 0;
}
