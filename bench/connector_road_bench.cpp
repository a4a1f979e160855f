// The member BBS's whole road: an RLogin client (the BBS) → quorvel-connector → quorvel serve →
// the door BBS double, each program in its own process. Prints the keystroke round trip (median,
// p99) and the bulk door output rate, beside the same road through OpenSSH (the client's `ssh -L`
// to a local sshd, straight to the door BBS double) as a ratio, when sshd is installed. The two
// roads take turns several times in one run and each figure is the median over the turns.
//
//   connector_road_bench [--rounds 1000] [--bulk-mb 32] [--alternations 5]
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/road.h"
#include "src/hub/store/store.h"
#include "src/net/tcp.h"
#include "src/rlogin/handshake.h"
#include "tests/support/door_bbs.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
  int rounds = 1000;
  int bulkMB = 32;
  int alternations = 5;
};

struct Figures {
  double median = 0;  // us
  double p99 = 0;     // us
  double mbps = 0;    // MB/s
};

// Dials address until something listens there (a tunnel that is still starting).
std::unique_ptr<net::TcpConn> dialWhenUp(const std::string& address) {
  auto until = Clock::now() + 20s;
  for (;;) {
    auto c = net::dial(address, 2s);
    if (c.ok()) return std::move(*c);
    if (Clock::now() > until) bench::fail("dial " + address + ": " + c.error().message());
    std::this_thread::sleep_for(20ms);
  }
}

// One player through the road at address: the echo door for round trips, then the bulk door.
Figures measure(const std::string& address, const std::string& user, const std::string& echoDoor,
                const std::string& bulkDoor, const Options& o) {
  Figures f;
  {
    auto p = dialWhenUp(address);
    if (base::Error err = p->write(rlogin::Handshake{"pw", user, echoDoor, "38400"}.Bytes())) bench::fail(err.message());
    bench::readExactly(*p, 1);  // the acknowledgement
    // The first key comes back once the door runs.
    if (base::Error err = p->write("k")) bench::fail(err.message());
    bench::readExactly(*p, 1);
    std::vector<double> lat;
    for (int r = 0; r < o.rounds; ++r) {
      auto t0 = Clock::now();
      if (base::Error err = p->write("x")) bench::fail(err.message());
      bench::readExactly(*p, 1);
      lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    f.median = bench::percentile(lat, 0.5);
    f.p99 = bench::percentile(lat, 0.99);
    p->close();
  }
  {
    auto p = dialWhenUp(address);
    if (base::Error err = p->write(rlogin::Handshake{"pw", user, bulkDoor, "38400"}.Bytes())) bench::fail(err.message());
    bench::readExactly(*p, 1);
    const size_t bytes = static_cast<size_t>(o.bulkMB) << 20;
    auto t0 = Clock::now();
    bench::readExactly(*p, bytes);
    f.mbps = static_cast<double>(bytes) / std::chrono::duration<double>(Clock::now() - t0).count() / 1e6;
    p->close();
  }
  return f;
}

// The same road through OpenSSH: `ssh -L` to a local sshd that forwards to the door BBS double.
// Needs /usr/sbin/sshd (scripts/bench installs it); logs in as the current user with a key made for
// the run. Both processes stay up for every round.
struct OpenSSHRoad {
  std::unique_ptr<test_support::BackgroundProcess> server;
  std::unique_ptr<test_support::BackgroundProcess> client;
  std::string address;  // the local end of `ssh -L`
};

std::optional<OpenSSHRoad> startOpenSSH(const test_support::TempDir& dir, const std::string& doorAddress,
                                        std::string* why) {
  const std::string sshd = "/usr/sbin/sshd";
  if (::access(sshd.c_str(), X_OK) != 0) {
    *why = "no sshd installed";
    return std::nullopt;
  }
  passwd* pw = ::getpwuid(::getuid());
  if (!pw) {
    *why = "no user name";
    return std::nullopt;
  }
  for (const char* name : {"host_key", "client_key"}) {
    auto r = test_support::run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", dir.file(name)});
    if (r.status.code != 0) {
      *why = "ssh-keygen: " + r.err;
      return std::nullopt;
    }
  }
  dir.write("authorized_keys", test_support::readFile(dir.file("client_key.pub")), 0600);
  ::mkdir("/run/sshd", 0755);  // sshd's privilege separation folder, when it runs as root
  const std::string sshPort = test_support::freePort();
  std::string cfg = dir.write("sshd_config",
                              fmt::format("Port {}\nListenAddress 127.0.0.1\nHostKey {}\nAuthorizedKeysFile {}\n"
                                          "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                          "PubkeyAuthentication yes\nUsePAM no\nStrictModes no\nPidFile none\n"
                                          "AllowTcpForwarding yes\nPermitRootLogin yes\n",
                                          sshPort, dir.file("host_key"), dir.file("authorized_keys")));
  OpenSSHRoad road;
  auto server = test_support::BackgroundProcess::start({sshd, "-D", "-e", "-f", cfg});
  if (!server.ok()) {
    *why = server.error().message();
    return std::nullopt;
  }
  road.server = std::move(*server);
  if (!road.server->waitForLine("listening on", 10s).ok()) {
    *why = "sshd did not start";
    return std::nullopt;
  }
  const std::string localPort = test_support::freePort();
  auto client = test_support::BackgroundProcess::start(
      {"ssh", "-F", "/dev/null", "-N", "-i", dir.file("client_key"), "-o", "StrictHostKeyChecking=no", "-o",
       "UserKnownHostsFile=/dev/null", "-o", "LogLevel=ERROR", "-o", "BatchMode=yes", "-p", sshPort, "-L",
       fmt::format("127.0.0.1:{}:{}", localPort, doorAddress), std::string(pw->pw_name) + "@127.0.0.1"});
  if (!client.ok()) {
    *why = client.error().message();
    return std::nullopt;
  }
  road.client = std::move(*client);
  road.address = "127.0.0.1:" + localPort;
  return road;
}

double median(std::vector<double> v) { return bench::percentile(std::move(v), 0.5); }

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    int v = std::atoi(argv[i + 1]);
    if (k == "--rounds") {
      o.rounds = v;
    } else if (k == "--bulk-mb") {
      o.bulkMB = v;
    } else if (k == "--alternations") {
      o.alternations = std::max(1, v);
    } else {
      bench::fail("unknown option " + k);
    }
  }

  const size_t bulkBytes = static_cast<size_t>(o.bulkMB) << 20;
  bench::RoadHub road(bulkBytes);
  std::unique_ptr<test_support::BackgroundProcess> hubProc = road.serve(QUORVEL_BIN);

  const std::string localPort = test_support::freePort();
  std::string ini = road.dir.write("quorvel-connector.ini",
                                   fmt::format("system_tag = BEN\nssh_username = bench\nssh_password = bench-pass\n"
                                               "ssh_host = 127.0.0.1\nssh_port = {}\nlocal_port = {}\n",
                                               road.port, localPort));
  auto connector = test_support::BackgroundProcess::start({CONNECTOR_BIN, ini});
  if (!connector.ok()) bench::fail(connector.error().message());
  if (auto line = (*connector)->waitForLine("listening on", 20s); !line.ok()) bench::fail(line.error().message());

  std::string why;
  test_support::TempDir sshDir;
  std::optional<OpenSSHRoad> openssh = startOpenSSH(sshDir, road.door.address(), &why);

  // The roads take turns, so that whatever else loads the machine hits both alike; each figure is
  // the median over the alternations.
  std::vector<Figures> ours, theirs;
  for (int a = 0; a < o.alternations; ++a) {
    ours.push_back(measure("127.0.0.1:" + localPort, "Player", "echo", "bulk", o));
    if (openssh) theirs.push_back(measure(openssh->address, "Player", "xtrn=ECHO", "xtrn=BULK", o));
  }
  if (openssh) {
    openssh->client->stop();
    openssh->server->stop();
  }
  (*connector)->stop();
  hubProc->stop();

  auto med = [](const std::vector<Figures>& v, double Figures::*f) {
    std::vector<double> xs;
    for (const Figures& x : v) xs.push_back(x.*f);
    return median(xs);
  };
  fmt::print("connector road: RLogin client -> quorvel-connector -> quorvel serve -> door BBS double\n");
  fmt::print("  {:<30}{:>12}{:>14}{:>8}{:>10}  {}\n", "", "quorvel", "OpenSSH -L", "ratio", "target", "each round (ours/theirs)");
  auto row = [&](const char* name, double Figures::*f, const char* unit, const char* target) {
    double a = med(ours, f);
    std::string each;
    for (size_t i = 0; i < ours.size(); ++i) {
      each += fmt::format(" {:.0f}", ours[i].*f);
      if (i < theirs.size()) each += fmt::format("/{:.0f}", theirs[i].*f);
    }
    if (openssh) {
      double b = med(theirs, f);
      fmt::print("  {:<30}{:>9.0f} {:<4}{:>9.0f} {:<4}{:>8.2f}{:>10} {}\n", name, a, unit, b, unit, a / b, target, each);
    } else {
      fmt::print("  {:<30}{:>9.0f} {:<4}{:>14}{:>8}{:>10} {}\n", name, a, unit, "-", "-", target, each);
    }
  };
  row("keystroke round trip, median", &Figures::median, "us", "<= 1.00");
  row("keystroke round trip, p99", &Figures::p99, "us", "<= 1.20");
  row("bulk door output", &Figures::mbps, "MB/s", ">= 1.00");
  if (!openssh) fmt::print("  (no OpenSSH column: {})\n", why);
  fmt::print("  medians over {} alternations; each: {} round trips of one byte, {} MiB of door output\n",
             o.alternations, o.rounds, o.bulkMB);
  return 0;
}
