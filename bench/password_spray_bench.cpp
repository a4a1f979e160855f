// A spray of wrong passwords, as a small botnet would send it: 24 source addresses (127.0.0.10 to
// 127.0.0.33) each try wrong passwords for a member BBS's SSH user, about 9 attempts a second in
// all. Meanwhile that BBS logs in again and again from the address it logged in from before
// (127.0.0.2), and other BBSes log in from addresses the hub has never seen (127.0.1.x). Prints how
// many of those logins failed, and the hub's processor time during the spray. Run it against an
// older build with --hub to compare.
//
//   password_spray_bench [--seconds 45] [--hub PATH] [--spray-only]
//
// --spray-only leaves the member BBSes out: the processor time is then the spray's alone.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/road.h"
#include "src/ssh/client.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

base::Error login(const std::string& port, const std::string& from, const std::string& password) {
  ssh::ClientSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.user = "bench";
  s.password = password;
  s.bindAddress = from;
  s.connectTimeout = 10s;
  s.checkHostKey = [](const ssh::Key&) { return base::Error(); };
  auto conn = ssh::ClientConnection::connect(s);
  if (!conn.ok()) return conn.error();
  (*conn)->close();
  return base::Error();
}

// The process's user and system time so far, in seconds (/proc/PID/stat).
double cpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::atof(field.c_str());  // utime, stime
  }
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Tally {
  std::atomic<int> tried{0};
  std::atomic<int> failed{0};
  std::mutex mu;
  std::vector<std::string> errors;  // the first few
  void note(const base::Error& err) {
    ++tried;
    if (!err) return;
    ++failed;
    std::lock_guard lock(mu);
    if (errors.size() < 3) errors.push_back(err.message());
  }
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = 45;
  std::string quorvel = QUORVEL_BIN;
  bool sprayOnly = false;
  for (int i = 1; i < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--spray-only") {
      sprayOnly = true;
      --i;
    } else if (i + 1 >= argc) {
      bench::fail("option " + k + " needs a value");
    } else if (k == "--seconds") {
      seconds = std::atoi(argv[i + 1]);
    } else if (k == "--hub") {
      quorvel = argv[i + 1];
    } else {
      bench::fail("unknown option " + k);
    }
  }
  if (seconds < 5) bench::fail("--seconds must be at least 5");

  bench::RoadHub road(0);
  std::unique_ptr<test_support::BackgroundProcess> hubProc = road.serve(quorvel);
  const pid_t pid = hubProc->pid();
  // The member BBS logs in once before the spray: its address is one the hub has seen.
  if (base::Error err = login(road.port, "127.0.0.2", "bench-pass")) bench::fail("first login: " + err.message());

  const auto end = Clock::now() + std::chrono::seconds(seconds);
  const double cpu0 = cpuSeconds(pid);
  std::atomic<int> sprayed{0};
  std::vector<std::thread> threads;
  constexpr int kSprayers = 24;
  for (int i = 0; i < kSprayers; ++i) {
    threads.emplace_back([&, i] {
      // 9 attempts a second from 24 addresses: each starts one every 24/9 s, or when its last ends.
      const auto every = std::chrono::milliseconds(24'000 / 9);
      auto next = Clock::now() + i * every / kSprayers;
      const std::string from = "127.0.0." + std::to_string(10 + i);
      for (int n = 0; Clock::now() < end; ++n) {
        std::this_thread::sleep_until(next);
        next += every;
        (void)login(road.port, from, fmt::format("guess-{}-{}", i, n));
        ++sprayed;
      }
    });
  }
  Tally known, fresh;
  if (!sprayOnly) threads.emplace_back([&] {  // the member BBS, from its address
    while (Clock::now() < end) {
      known.note(login(road.port, "127.0.0.2", "bench-pass"));
      std::this_thread::sleep_for(500ms);
    }
  });
  for (int t = 0; t < (sprayOnly ? 0 : 2); ++t) {  // BBSes from new addresses: at least 200 logins in 45 s
    threads.emplace_back([&, t] {
      for (int n = 0; Clock::now() < end; ++n) {
        fresh.note(login(road.port, fmt::format("127.0.{}.{}", 1 + t + 2 * (n / 250), 1 + n % 250), "bench-pass"));
        std::this_thread::sleep_for(150ms);
      }
    });
  }
  for (auto& th : threads) th.join();
  const double cpu = cpuSeconds(pid) - cpu0;

  fmt::print("password spray: {} wrong-password logins from {} addresses in {} s ({:.1f}/s)\n", sprayed.load(),
             kSprayers, seconds, sprayed.load() / static_cast<double>(seconds));
  fmt::print("  the member BBS from its known address: {} of {} logins failed\n", known.failed.load(),
             known.tried.load());
  fmt::print("  BBSes from new addresses: {} of {} logins failed ({:.1f}%)\n", fresh.failed.load(), fresh.tried.load(),
             100.0 * fresh.failed.load() / std::max(1, fresh.tried.load()));
  for (const std::string& e : fresh.errors) fmt::print("    e.g. {}\n", e);
  for (const std::string& e : known.errors) fmt::print("    known: {}\n", e);
  fmt::print("  the hub's processor time during the spray: {:.1f} s\n", cpu);
  return 0;
}
