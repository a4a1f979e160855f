// The hub's whole road under load: the quorvel server in its own process, member BBS connections
// made with our SSH client, one "direct-tcpip" channel per player, each player admitted, given an
// account (a stand-in jsexec) and put into a door on the door BBS double. Prints the keystroke
// round trip (median, p99) in the menu (a door's key to its "Starting" line) and with every player in
// a game, the bytes that did not come back as typed, the bulk door output rate, the hub process's
// threads and memory per player in the menu and in a game, and its threads and file descriptors once
// every player has left; the targets are printed beside the figures.
// The 1,000-player run: session_road_bench --players 1000 --connections 20 --admissions 100
//
// Then the admissions per second of players with a remote password: a wave of new players, and the
// same players coming back, all at once over every connection.
//
//   session_road_bench [--players 200] [--connections 10] [--rounds 20] [--bulk-mb 64] [--bulk-players 10]
//                      [--admissions 100] [--hub PATH]
// --hub measures another build's quorvel program (an older commit, say) with this same benchmark.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/road.h"
#include "src/hub/store/store.h"
#include "src/net/tcp.h"
#include "src/rlogin/handshake.h"
#include "src/ssh/client.h"
#include "tests/support/door_bbs.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The pauses before a lone key: a short one, right after the hub's last work, and a longer one, by
// which every thread on the way and the processors have gone to their deepest sleep, as they have
// before any key that a person types after reading a screen.
constexpr std::array<std::chrono::milliseconds, 2> kPauses{5ms, 20ms};

struct Options {
  int players = 200;
  int connections = 10;
  int rounds = 20;
  int bulkMB = 64;
  int bulkPlayers = 10;
  int admissions = 100;
  std::string hub = QUORVEL_BIN;  // the quorvel program to measure
};

/// Threads and open file descriptors of a process.
struct Counts {
  long threads = -1;
  long fds = -1;
};

Counts procCounts(pid_t pid) {
  Counts c;
  c.threads = bench::procStatusKiB(pid, "Threads");  // a plain number, read the same way
  c.fds = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++c.fds;
  }
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    int v = std::atoi(argv[i + 1]);
    if (k == "--hub") o.hub = argv[i + 1];
    else if (k == "--players") o.players = v;
    else if (k == "--connections") o.connections = v;
    else if (k == "--rounds") o.rounds = v;
    else if (k == "--bulk-mb") o.bulkMB = v;
    else if (k == "--bulk-players") o.bulkPlayers = v;
    else if (k == "--admissions") o.admissions = v;
    else bench::fail("unknown option " + k);
  }
  if (o.players < 1 || o.connections < 1) bench::fail("--players and --connections must be at least 1");

  const size_t bulkBytes = static_cast<size_t>(o.bulkMB) << 20;
  bench::RoadHub road(bulkBytes);
  std::unique_ptr<test_support::BackgroundProcess> hubProc = road.serve(o.hub);
  test_support::BackgroundProcess& proc = *hubProc;

  std::vector<std::shared_ptr<ssh::ClientConnection>> conns;
  for (int c = 0; c < o.connections; ++c) {
    ssh::ClientSettings s;
    s.host = "127.0.0.1";
    s.port = road.port;
    s.user = "bench";
    s.password = "bench-pass";
    s.checkHostKey = [](const ssh::Key&) { return base::Error(); };
    auto conn = ssh::ClientConnection::connect(s);
    if (!conn.ok()) bench::fail("connect: " + conn.error().message());
    conns.push_back(*conn);
  }
  const long rssConnected = bench::procStatusKiB(proc.pid(), "VmRSS");
  const Counts connectedCounts = procCounts(proc.pid());

  // Every player into the echo door (named in the handshake), all at once.
  auto openPlayer = [&](int i, const std::string& doorCode) {
    auto ch = conns[static_cast<size_t>(i % o.connections)]->openDirectTcpip("127.0.0.1", 513, "127.0.0.1", 1024 + i);
    if (!ch.ok()) bench::fail("channel: " + ch.error().message());
    rlogin::Handshake hs{"", fmt::format("[BEN]Player{}", i), doorCode, ""};
    if (base::Error err = (*ch)->write(hs.Bytes())) bench::fail("handshake: " + err.message());
    return *ch;
  };
  // Every player into the menu (no door named), all at once; then each chooses the echo door.
  const std::string kPrompt = "Choose: \033[0;37m";
  auto setupStart = Clock::now();
  std::vector<std::shared_ptr<base::Stream>> players;
  for (int i = 0; i < o.players; ++i) players.push_back(openPlayer(i, ""));
  char echoKey = 0;
  for (auto& p : players) {
    std::string screen = bench::readUntil(*p, kPrompt);
    size_t at = screen.find("\033[0;37m) Echo\r\n");
    if (at == std::string::npos || at == 0) bench::fail("no Echo door in the menu");
    echoKey = screen[at - 1];
  }
  double menuSetupSeconds = std::chrono::duration<double>(Clock::now() - setupStart).count();
  std::this_thread::sleep_for(500ms);  // the threads of the admissions have ended
  const long rssMenu = bench::procStatusKiB(proc.pid(), "VmRSS");
  const Counts menuCounts = procCounts(proc.pid());

  // Menu keystroke round trips: the echo door's key to the first byte of its "Starting" line (the
  // key itself), one driver per connection taking its players in turn, all at once.
  const std::string kStarted = "Starting Echo...\033[0m\r\n";
  std::vector<std::vector<double>> menuPerDriver(static_cast<size_t>(o.connections));
  {
    std::vector<std::thread> drivers;
    for (int c = 0; c < o.connections; ++c) {
      drivers.emplace_back([&, c] {
        for (int i = c; i < o.players; i += o.connections) {
          base::Stream& p = *players[static_cast<size_t>(i)];
          auto t0 = Clock::now();
          if (base::Error err = p.write(std::string_view(&echoKey, 1))) bench::fail(err.message());
          bench::readExactly(p, 1);
          menuPerDriver[static_cast<size_t>(c)].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
          (void)bench::readUntil(p, kStarted);
        }
      });
    }
    for (auto& t : drivers) t.join();
  }
  std::vector<double> menuTrips;
  for (auto& v : menuPerDriver) menuTrips.insert(menuTrips.end(), v.begin(), v.end());

  // Each player's first key comes back once its relay runs.
  for (auto& p : players) {
    if (base::Error err = p->write("k")) bench::fail(err.message());
  }
  for (auto& p : players) bench::readExactly(*p, 1);
  double setupSeconds = std::chrono::duration<double>(Clock::now() - setupStart).count();
  std::this_thread::sleep_for(500ms);
  const long rssPlaying = bench::procStatusKiB(proc.pid(), "VmRSS");
  const Counts playingCounts = procCounts(proc.pid());

  // Keystroke round trips: one driver per connection, each taking its players in turn, all at once.
  std::vector<std::vector<double>> perDriver(static_cast<size_t>(o.connections));
  std::atomic<long> lost{0};  // bytes typed that did not come back as typed
  std::vector<std::thread> drivers;
  auto rttStart = Clock::now();
  for (int c = 0; c < o.connections; ++c) {
    drivers.emplace_back([&, c] {
      auto& lat = perDriver[static_cast<size_t>(c)];
      for (int r = 0; r < o.rounds; ++r) {
        for (int i = c; i < o.players; i += o.connections) {
          auto t0 = Clock::now();
          const char key = static_cast<char>('a' + (r + i) % 26);
          if (base::Error err = players[static_cast<size_t>(i)]->write(std::string_view(&key, 1))) bench::fail(err.message());
          char back = 0;
          auto got = players[static_cast<size_t>(i)]->read(&back, 1);
          if (!got.ok()) bench::fail("player read: " + got.error().message());
          if (*got != 1 || back != key) ++lost;
          lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        }
      }
    });
  }
  for (auto& t : drivers) t.join();
  double rttSeconds = std::chrono::duration<double>(Clock::now() - rttStart).count();
  std::vector<double> all;
  for (auto& v : perDriver) all.insert(all.end(), v.begin(), v.end());

  // One player alone.
  std::vector<double> single;
  for (int r = 0; r < 2000; ++r) {
    auto t0 = Clock::now();
    if (base::Error err = players[0]->write("y")) bench::fail(err.message());
    bench::readExactly(*players[0], 1);
    single.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  // The same after a pause, as a menu key comes: every thread on the way has gone to sleep. Two
  // pauses, since how deeply the machine sleeps, and so how long the waking takes, grows with the
  // pause; the menu's keys are measured after the same two.
  std::vector<double> singlePaused[kPauses.size()];
  for (size_t k = 0; k < kPauses.size(); ++k) {
    for (int r = 0; r < 200; ++r) {
      std::this_thread::sleep_for(kPauses[k]);
      auto t0 = Clock::now();
      if (base::Error err = players[0]->write("y")) bench::fail(err.message());
      bench::readExactly(*players[0], 1);
      singlePaused[k].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
  }

  for (auto& p : players) p->close();
  players.clear();
  if (!road.door.waitForClosed(static_cast<size_t>(o.players), 60s)) bench::fail("echo doors did not close");

  // Bulk door output: one player, then several at once.
  auto bulk = [&](int count, int base) {
    std::vector<std::shared_ptr<base::Stream>> ps;
    for (int i = 0; i < count; ++i) ps.push_back(openPlayer(base + i, "bulk"));
    for (auto& p : ps) bench::readExactly(*p, 1);
    auto t0 = Clock::now();
    std::vector<std::thread> readers;
    for (auto& p : ps) readers.emplace_back([&p, bulkBytes] { bench::readExactly(*p, bulkBytes); });
    for (auto& t : readers) t.join();
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    for (auto& p : ps) p->close();
    return static_cast<double>(bulkBytes) * count / secs / 1e6;
  };
  double bulkOne = bulk(1, o.players);
  double bulkMany = bulk(o.bulkPlayers, o.players + 1);

  // The menu's keystroke with one player alone: each in turn comes to the menu, waits a moment (its
  // admission's work is done) and chooses the echo door.
  // Every other one at once, as a player who knows the key types it while the menu is drawn.
  std::vector<double> menuSingle[kPauses.size()], menuAtOnce;
  for (int i = 0; i < 600; ++i) {
    std::shared_ptr<base::Stream> p = openPlayer(o.players + 1 + o.bulkPlayers + 2 * o.admissions + 100 + i, "");
    (void)bench::readUntil(*p, kPrompt);
    const size_t pause = static_cast<size_t>(i % 3);  // a pause of kPauses, or none
    if (pause < kPauses.size()) std::this_thread::sleep_for(kPauses[pause]);
    auto t0 = Clock::now();
    if (base::Error err = p->write(std::string_view(&echoKey, 1))) bench::fail(err.message());
    bench::readExactly(*p, 1);
    (pause < kPauses.size() ? menuSingle[pause] : menuAtOnce)
        .push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    (void)bench::readUntil(*p, kStarted);
    p->close();
  }

  // And Q, which starts no door: the menu's own way from the key to its answer.
  std::vector<double> menuQuit;
  for (int i = 0; i < 100; ++i) {
    std::shared_ptr<base::Stream> p = openPlayer(o.players + 1 + o.bulkPlayers + 2 * o.admissions + i, "");
    (void)bench::readUntil(*p, kPrompt);
    std::this_thread::sleep_for(kPauses[0]);
    auto t0 = Clock::now();
    if (base::Error err = p->write("q")) bench::fail(err.message());
    bench::readExactly(*p, 1);
    menuQuit.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    p->close();
  }

  // Admissions: every player of the wave asks at once; the acknowledgement is the admission.
  auto admitWave = [&](int first) {
    std::vector<std::shared_ptr<base::Stream>> ps;
    auto t0 = Clock::now();
    for (int i = 0; i < o.admissions; ++i) {
      auto ch = conns[static_cast<size_t>(i % o.connections)]->openDirectTcpip("127.0.0.1", 513, "127.0.0.1", 1024 + first + i);
      if (!ch.ok()) bench::fail("channel: " + ch.error().message());
      rlogin::Handshake hs{fmt::format("remote-pass-{}", i), fmt::format("[BEN]Visitor{}", i), "", ""};
      if (base::Error err = (*ch)->write(hs.Bytes())) bench::fail("handshake: " + err.message());
      ps.push_back(*ch);
    }
    for (auto& p : ps) bench::readExactly(*p, 1);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    for (auto& p : ps) p->close();
    return o.admissions / secs;
  };
  double newPerSecond = 0, returningPerSecond = 0;
  if (o.admissions > 0) {
    newPerSecond = admitWave(o.players + 1 + o.bulkPlayers);
    returningPerSecond = admitWave(o.players + 1 + o.bulkPlayers + o.admissions);
  }

  // The kernel brings VmHWM up to date lazily: the peak is at least the figure read while playing.
  const long hwm = std::max(bench::procStatusKiB(proc.pid(), "VmHWM"), rssPlaying);
  // Every player has left: the hub should be back to the threads and fds of its connections alone.
  Counts endCounts = procCounts(proc.pid());
  for (auto until = Clock::now() + 20s;
       (endCounts.threads > connectedCounts.threads || endCounts.fds > connectedCounts.fds) && Clock::now() < until;) {
    std::this_thread::sleep_for(100ms);
    endCounts = procCounts(proc.pid());
  }
  for (auto& c : conns) c->close();
  proc.stop();

  fmt::print("session road: {} players over {} SSH connections (hub in its own process)\n", o.players,
             o.connections);
  fmt::print("  set-up of all players: {:.2f} s to the menu (admission, account), {:.2f} s into the game\n",
             menuSetupSeconds, setupSeconds);
  auto perPlayer = [&](long many, long few) { return static_cast<double>(many - few) / o.players; };
  fmt::print("  hub threads per player: {:.2f} in the menu, {:.2f} in a game   target 1\n",
             perPlayer(menuCounts.threads, connectedCounts.threads), perPlayer(playingCounts.threads, connectedCounts.threads));
  fmt::print("  keystroke round trip in the menu (a door's key to the first byte of its Starting line), all players at once"
             " (the doors they start meanwhile take their share): median {:.0f} us, p99 {:.0f} us\n",
             bench::percentile(menuTrips, 0.5), bench::percentile(menuTrips, 0.99));
  fmt::print("  keystroke round trip, all players in a game: median {:.0f} us, p99 {:.0f} us ({} trips, {:.0f}/s)"
             "   target p99 <= 20000 us\n",
             bench::percentile(all, 0.5), bench::percentile(all, 0.99), all.size(), static_cast<double>(all.size()) / rttSeconds);
  fmt::print("  bytes lost while typing: {}   target 0\n", lost.load());
  fmt::print("  keystroke round trip, one player: in a game median {:.0f} us, p99 {:.0f} us typing on; "
             "a door's key as the menu comes: median {:.0f} us, p99 {:.0f} us; Q in the menu after {} ms: median {:.0f} us, p99 {:.0f} us\n",
             bench::percentile(single, 0.5), bench::percentile(single, 0.99), bench::percentile(menuAtOnce, 0.5),
             bench::percentile(menuAtOnce, 0.99), kPauses[0].count(), bench::percentile(menuQuit, 0.5),
             bench::percentile(menuQuit, 0.99));
  for (size_t k = 0; k < kPauses.size(); ++k) {
    const double game = bench::percentile(singlePaused[k], 0.5);
    const double menu = bench::percentile(menuSingle[k], 0.5);
    fmt::print("  after a {} ms pause: a game key median {:.0f} us, p99 {:.0f} us; a door's key in the menu median {:.0f} us, "
               "p99 {:.0f} us ({:.2f} x the game's)   target menu median <= 1.1 x game median\n",
               kPauses[k].count(), game, bench::percentile(singlePaused[k], 0.99), menu,
               bench::percentile(menuSingle[k], 0.99), menu / game);
  }
  fmt::print("  bulk door output: one player {:.0f} MB/s; {} players at once {:.0f} MB/s in all\n", bulkOne,
             o.bulkPlayers, bulkMany);
  fmt::print("  hub memory: {} KiB with connections only, {} KiB with every player in the menu ({:.0f} KiB per player), "
             "{} KiB with every player in a game: {:.0f} KiB per player; peak {} KiB   target <= 40 KiB per player in a game\n",
             rssConnected, rssMenu, perPlayer(rssMenu, rssConnected), rssPlaying, perPlayer(rssPlaying, rssConnected), hwm);
  fmt::print("  hub threads and fds: {} and {} with connections only, {} and {} after every player left   target: none left\n",
             connectedCounts.threads, connectedCounts.fds, endCounts.threads, endCounts.fds);
  if (o.admissions > 0) {
    fmt::print("  admissions with a remote password, {} players at once over {} connections: new {:.1f}/s, returning {:.1f}/s\n",
               o.admissions, o.connections, newPerSecond, returningPerSecond);
  }
  return 0;
}
