// A hub that has grown for years: players.json seeded with N known players of the usual shape
// (about 390 bytes each, with a remote password hash and a few play counts), then for each N the
// time of `quorvel player list`, of one administration change (`player reset`), and of returning
// players' admissions through `quorvel serve` (from the RLogin start to the acknowledgement byte,
// 20 arriving at once over 4 SSH connections, three waves after one warm-up admission), the hub's
// peak memory, and the reading and writing of players.json in this process. Each figure at the
// largest N is also given as a ratio to the same at the smaller ones; the targets are printed beside.
//
// Then hub.json: a BBS login (SSH connection with password) against a small hub.json and against
// one with 1,000 BBSes and 200 doors, and the reading of each.
//
//   store_growth_bench [--players 1000,10000,100000] [--wave 20] [--waves 3] [--hub PATH]
// --hub measures another build's quorvel program (an older commit, say) with this same benchmark.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/road.h"
#include "src/base/bcrypt.h"
#include "src/hub/store/json_format.h"
#include "src/hub/store/reference/json_reader_reference.h"
#include "src/hub/store/store.h"
#include "src/rlogin/handshake.h"
#include "src/ssh/client.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  std::vector<int> players = {1000, 10000, 100000};
  int wave = 20;
  int waves = 3;
  std::string hub = QUORVEL_BIN;
};

// The reference reader is quadratic: beyond this it would take minutes.
constexpr size_t kReferenceLimit = 10000;

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

/// One run of a program: its wall time, its processor time (user and system) and peak memory.
/// The processor time is the steadier figure on a machine that is busy with other work.
struct Run {
  double seconds = 0;
  double cpu = 0;
  long peakKiB = 0;
};

double cpuSeconds() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

/// Runs argv with its output thrown away; fails unless it exits 0.
Run runQuiet(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid < 0) bench::fail("fork failed");
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage ru {};
  if (::wait4(pid, &status, 0, &ru) != pid) bench::fail("wait4 failed");
  auto tv = [](const struct timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  Run r{seconds(t0), tv(ru.ru_utime) + tv(ru.ru_stime), ru.ru_maxrss};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) bench::fail(fmt::format("{} failed", fmt::join(argv, " ")));
  return r;
}

/// N players of the usual shape, all with the remote password "returning-pass".
hub::store::Players seedPlayers(int n, const std::string& hash) {
  hub::store::Players players;
  base::Time first = *base::Time::parseRFC3339("2023-04-05T06:07:08Z");
  base::Time last = *base::Time::parseRFC3339("2025-11-12T13:14:15.5Z");
  for (int i = 0; i < n; ++i) {
    hub::store::Player p;
    p.ID = fmt::format("[BEN]Player{}", i);
    p.Tag = "BEN";
    p.Name = fmt::format("Player{}", i);
    p.Alias = fmt::format("Player{} (BEN)", i);
    p.BackendPass = hub::store::Store::randomString(16);
    p.RemotePWHash = hash;
    p.FirstSeen = first;
    p.LastSeen = last;
    p.Plays = {{"echo", 1 + i % 40}, {"bulk", i % 7}, {"lord", 100 + i % 900}};
    players.emplace(fmt::format("[ben]player{}", i), std::move(p));
  }
  return players;
}

/// The processor time of one in-process call, the best of a few runs.
template <class F>
double best(int runs, F f) {
  double b = 1e9;
  for (int i = 0; i < runs; ++i) {
    double t0 = cpuSeconds();
    f();
    b = std::min(b, cpuSeconds() - t0);
  }
  return b;
}

struct Figures {
  int n = 0;
  double fileMB = 0;
  double decode = 0, referenceDecode = -1, encode = 0;
  Run list, reset;
  double firstAdmission = 0;
  double median = 0, p99 = 0;
  long hubPeakKiB = 0;
};

std::shared_ptr<ssh::ClientConnection> connect(const std::string& port) {
  ssh::ClientSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.user = "bench";
  s.password = "bench-pass";
  s.checkHostKey = [](const ssh::Key&) { return base::Error(); };
  auto conn = ssh::ClientConnection::connect(s);
  if (!conn.ok()) bench::fail("connect: " + conn.error().message());
  return *conn;
}

Figures measure(const Options& o, int n, const std::string& hash) {
  Figures f;
  f.n = n;
  bench::RoadHub road(0);
  const std::string file = road.dir.file("players.json");
  {
    hub::store::Players players = seedPlayers(n, hash);
    std::string text;
    f.encode = best(3, [&] { text = hub::store::encodePlayers(players); });
    f.fileMB = static_cast<double>(text.size()) / 1e6;
    if (base::Error err = hub::store::Store::writeJSON(file, players)) bench::fail(err.message());
    f.decode = best(3, [&] {
      hub::store::Players back;
      if (base::Error err = hub::store::decodePlayers(text, back)) bench::fail(err.message());
    });
    if (static_cast<size_t>(n) <= kReferenceLimit) {
      f.referenceDecode = best(1, [&] {
        hub::store::Players back;
        if (base::Error err = hub::store::referenceDecodePlayers(text, back)) bench::fail(err.message());
      });
    }
  }

  f.list = runQuiet({o.hub, "-d", road.dir.path(), "player", "list"});
  f.reset = runQuiet({o.hub, "-d", road.dir.path(), "player", "reset", "[BEN]Player1"});

  auto hubProc = road.serve(o.hub);
  std::vector<std::shared_ptr<ssh::ClientConnection>> conns;
  for (int c = 0; c < 4; ++c) conns.push_back(connect(road.port));
  int port = 2000;
  auto admit = [&](const std::vector<int>& who) {
    std::vector<std::shared_ptr<base::Stream>> chans;
    std::vector<double> took(who.size());
    std::vector<std::thread> players;
    for (size_t k = 0; k < who.size(); ++k) {
      auto ch = conns[k % conns.size()]->openDirectTcpip("127.0.0.1", 513, "127.0.0.1", port++);
      if (!ch.ok()) bench::fail("channel: " + ch.error().message());
      chans.push_back(*ch);
    }
    for (size_t k = 0; k < who.size(); ++k) {
      players.emplace_back([&, k] {
        rlogin::Handshake hs{"returning-pass", fmt::format("[BEN]Player{}", who[k] + 2), "", ""};
        auto t0 = Clock::now();
        if (base::Error err = chans[k]->write(hs.Bytes())) bench::fail("handshake: " + err.message());
        char ack = 1;
        auto got = chans[k]->read(&ack, 1);
        if (!got.ok() || *got != 1 || ack != 0) bench::fail("no acknowledgement");
        took[k] = seconds(t0);
      });
    }
    for (auto& t : players) t.join();
    for (auto& c : chans) c->close();
    return took;
  };
  f.firstAdmission = admit({0})[0];  // the hub's first reading of players.json
  std::vector<double> all;
  for (int w = 0; w < o.waves; ++w) {
    std::vector<int> who;
    for (int k = 0; k < o.wave; ++k) who.push_back((w * o.wave + k) % std::max(1, n - 2));
    std::vector<double> took = admit(who);
    all.insert(all.end(), took.begin(), took.end());
    std::this_thread::sleep_for(300ms);  // the sessions end before the next wave
  }
  f.median = bench::percentile(all, 0.5);
  f.p99 = bench::percentile(all, 0.99);
  f.hubPeakKiB = bench::procStatusKiB(hubProc->pid(), "VmHWM");
  for (auto& c : conns) c->close();
  hubProc->stop();
  return f;
}

void printFigures(const Figures& f) {
  fmt::print("{} known players: players.json {:.1f} MB\n", f.n, f.fileMB);
  fmt::print("  read {:.3f} s", f.decode);
  if (f.referenceDecode >= 0) fmt::print(" (first reader {:.3f} s)", f.referenceDecode);
  fmt::print(", write {:.3f} s (processor time in this process)\n", f.encode);
  fmt::print("  player list {:.3f} s (processor {:.3f} s), peak {} KiB; player reset {:.3f} s (processor {:.3f} s), peak {} KiB\n",
             f.list.seconds, f.list.cpu, f.list.peakKiB, f.reset.seconds, f.reset.cpu, f.reset.peakKiB);
  fmt::print("  returning admissions, waves of 20 at once: median {:.0f} ms, p99 {:.0f} ms (first admission after start {:.0f} ms)\n",
             f.median * 1e3, f.p99 * 1e3, f.firstAdmission * 1e3);
  fmt::print("  hub peak memory {} KiB\n", f.hubPeakKiB);
}

void printRatios(const Figures& big, const Figures& small) {
  auto r = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  fmt::print("{} against {} known players ({:.0f}x the players): read {:.1f}x, write {:.1f}x, player list {:.1f}x "
             "(processor {:.1f}x), player reset {:.1f}x (processor {:.1f}x), admission median {:.2f}x, p99 {:.2f}x, "
             "hub peak memory {:.1f}x\n",
             big.n, small.n, r(big.n, small.n), r(big.decode, small.decode), r(big.encode, small.encode),
             r(big.list.seconds, small.list.seconds), r(big.list.cpu, small.list.cpu), r(big.reset.seconds, small.reset.seconds),
             r(big.reset.cpu, small.reset.cpu), r(big.median, small.median), r(big.p99, small.p99),
             r(static_cast<double>(big.hubPeakKiB), static_cast<double>(small.hubPeakKiB)));
}

// hub.json with the given numbers of BBSes and doors besides the bench BBS: the median time of a
// BBS login over SSH, and of reading the file in this process.
void measureHub(const Options& o, int bbses, int doors) {
  bench::RoadHub road(0);
  const std::string file = road.dir.file("hub.json");
  base::Result<hub::store::Hub> loaded = hub::store::Store(road.dir.path()).LoadHub();
  if (!loaded.ok()) bench::fail(loaded.error().message());
  hub::store::Hub h = *loaded;
  for (int i = 0; i < bbses; ++i) {
    hub::store::BBS b;
    b.Tag = fmt::format("B{:05}", i);
    b.Name = fmt::format("Member BBS number {}", i);
    b.SSHUser = fmt::format("member{}", i);
    b.PasswordHash = h.BBSes[0].PasswordHash;
    b.Enabled = true;
    b.Contact = "sysop@example.org";
    b.Added = *base::Time::parseRFC3339("2024-01-02T03:04:05Z");
    h.BBSes.push_back(b);
  }
  for (int i = 0; i < doors; ++i)
    h.Doors.push_back(
        hub::store::Door{fmt::format("d{}", i), fmt::format("Door {}", i), fmt::format("XTRN{}", i), true});
  if (base::Error err = hub::store::Store::writeJSON(file, h)) bench::fail(err.message());
  std::string text = hub::store::encodeHub(h);
  double read = best(5, [&] {
    hub::store::Hub back = hub::store::defaultHub();
    if (base::Error err = hub::store::decodeHub(text, back)) bench::fail(err.message());
  });
  auto hubProc = road.serve(o.hub);
  std::vector<double> logins;
  for (int i = 0; i < 10; ++i) {
    auto t0 = Clock::now();
    auto conn = connect(road.port);
    logins.push_back(seconds(t0));
    conn->close();
  }
  hubProc->stop();
  fmt::print("  hub.json with {} BBSes and {} doors ({:.0f} KB): BBS login median {:.0f} ms, p99 {:.0f} ms; reading it {:.2f} ms\n",
             h.BBSes.size(), h.Doors.size(), static_cast<double>(text.size()) / 1e3, bench::percentile(logins, 0.5) * 1e3,
             bench::percentile(logins, 0.99) * 1e3, read * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    std::string v = argv[i + 1];
    if (k == "--hub") {
      o.hub = v;
    } else if (k == "--players") {
      o.players.clear();
      for (size_t at = 0; at <= v.size();) {
        size_t comma = std::min(v.find(',', at), v.size());
        o.players.push_back(std::atoi(v.substr(at, comma - at).c_str()));
        at = comma + 1;
      }
    } else if (k == "--wave") {
      o.wave = std::atoi(v.c_str());
    } else if (k == "--waves") {
      o.waves = std::atoi(v.c_str());
    } else {
      bench::fail("unknown option " + k);
    }
  }
  base::Result<std::string> hash = base::bcryptHash("returning-pass");
  if (!hash.ok()) bench::fail(hash.error().message());

  std::vector<Figures> all;
  for (int n : o.players) {
    all.push_back(measure(o, n, *hash));
    printFigures(all.back());
  }
  for (size_t i = 0; i + 1 < all.size(); ++i) printRatios(all.back(), all[i]);
  fmt::print("  targets at 100000: player list <= 1 s; hub peak memory <= 250 MB; admission median and p99 <= 1.5x "
             "those at 1000, p99 <= 1.5 s; every other figure <= 12x that at 10000\n");

  fmt::print("hub.json and a BBS login (the login's own bcrypt comparison in both):\n");
  measureHub(o, 0, 0);
  measureHub(o, 1000, 200);
  fmt::print("  target: the large hub.json costs a login no more than the small one\n");
  return 0;
}
