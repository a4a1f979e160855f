// A burst of new players from one member BBS against another BBS's player: the quorvel server in
// its own process; BBS "BEN" sends a burst of new players at once, each with a remote password
// (so each costs a bcrypt hash, the players.json transaction and an account run), spread over its
// connections; while the burst waits, one player of BBS "OTH" arrives. Prints how long that player
// took to reach the menu (target: within 2 s) and how long the whole burst took.
//
//   admission_burst_bench [--burst 500] [--connections 5] [--hub PATH]
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/road.h"
#include "src/base/bcrypt.h"
#include "src/rlogin/handshake.h"
#include "src/ssh/client.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

std::shared_ptr<ssh::ClientConnection> connect(const std::string& port, const std::string& user,
                                               const std::string& password) {
  ssh::ClientSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.user = user;
  s.password = password;
  s.checkHostKey = [](const ssh::Key&) { return base::Error(); };
  auto conn = ssh::ClientConnection::connect(s);
  if (!conn.ok()) bench::fail("connect: " + conn.error().message());
  return *conn;
}

// A player's channel with the RLogin start written into it.
std::shared_ptr<base::Stream> arrive(ssh::ClientConnection& conn, const std::string& user, const std::string& pw) {
  auto ch = conn.openDirectTcpip("127.0.0.1", 513, "127.0.0.1", 1024);
  if (!ch.ok()) bench::fail("channel: " + ch.error().message());
  if (base::Error err = (*ch)->write(rlogin::Handshake{pw, user, "", ""}.Bytes())) bench::fail(err.message());
  return *ch;
}

}  // namespace

int main(int argc, char** argv) {
  int burst = 500;
  int connections = 5;
  std::string quorvel = QUORVEL_BIN;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--burst") {
      burst = std::atoi(argv[i + 1]);
    } else if (k == "--connections") {
      connections = std::atoi(argv[i + 1]);
    } else if (k == "--hub") {
      quorvel = argv[i + 1];
    } else {
      bench::fail("unknown option " + k);
    }
  }
  if (burst < 1 || connections < 1) bench::fail("--burst and --connections must be at least 1");

  bench::RoadHub road(0);
  {
    auto h = hub::store::Store(road.dir.path()).LoadHub();
    if (!h.ok()) bench::fail(h.error().message());
    hub::store::BBS other = h->BBSes[0];
    other.Tag = "OTH";
    other.Name = "Other BBS";
    other.SSHUser = "other";
    other.PasswordHash = *base::bcryptHash("other-pass");
    h->BBSes.push_back(other);
    if (base::Error err = hub::store::Store::writeJSON(road.dir.file("hub.json"), *h)) bench::fail(err.message());
  }
  std::unique_ptr<test_support::BackgroundProcess> hubProc = road.serve(quorvel);

  std::vector<std::shared_ptr<ssh::ClientConnection>> conns;
  for (int c = 0; c < connections; ++c) conns.push_back(connect(road.port, "bench", "bench-pass"));
  auto otherConn = connect(road.port, "other", "other-pass");

  // The burst: every player's start written at once, one opener per connection.
  auto t0 = Clock::now();
  std::vector<std::vector<std::shared_ptr<base::Stream>>> players(static_cast<size_t>(connections));
  std::vector<std::thread> openers;
  for (int c = 0; c < connections; ++c) {
    openers.emplace_back([&, c] {
      for (int i = c; i < burst; i += connections) {
        players[static_cast<size_t>(c)].push_back(
            arrive(*conns[static_cast<size_t>(c)], fmt::format("[BEN]Burst{}", i), fmt::format("pw-{}", i)));
      }
    });
  }
  for (auto& t : openers) t.join();
  double opened = std::chrono::duration<double>(Clock::now() - t0).count();

  // The other BBS's player: the acknowledgement, then the first byte of the menu.
  auto o0 = Clock::now();
  std::shared_ptr<base::Stream> other = arrive(*otherConn, "[OTH]Visitor", "visitor-pw");
  bench::readExactly(*other, 2);
  double otherSeconds = std::chrono::duration<double>(Clock::now() - o0).count();

  for (auto& ps : players) {
    for (auto& p : ps) bench::readExactly(*p, 2);
  }
  double burstSeconds = std::chrono::duration<double>(Clock::now() - t0).count();

  fmt::print("admission burst: {} new players of one BBS over {} connections (starts written in {:.2f} s)\n", burst,
             connections, opened);
  fmt::print("  another BBS's player reached the menu in {:.3f} s (target: within 2 s)\n", otherSeconds);
  fmt::print("  the whole burst reached the menu in {:.1f} s ({:.1f} players/s)\n", burstSeconds,
             burst / burstSeconds);
  other->close();
  for (auto& ps : players) {
    for (auto& p : ps) p->close();
  }
  return 0;
}
