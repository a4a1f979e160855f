// The member BBS's whole road: an RLogin client (the BBS) → quorvel-connector → quorvel serve →
// the door BBS double, each program in its own process. Prints the keystroke round trip (median,
// p99) and the bulk door output rate, beside the same road through OpenSSH (the client's `ssh -L`
// to a local sshd, straight to the door BBS double) as a ratio, when sshd is installed.
//
//   connector_road_bench [--rounds 3000] [--bulk-mb 64]
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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
  int rounds = 3000;
  int bulkMB = 64;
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
// Needs /usr/sbin/sshd; logs in as the current user with a key made for the run.
std::optional<Figures> measureOpenSSH(const test_support::TempDir& dir, const std::string& doorAddress,
                                      const Options& o, std::string* why) {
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
  auto server = test_support::BackgroundProcess::start({sshd, "-D", "-e", "-f", cfg});
  if (!server.ok()) {
    *why = server.error().message();
    return std::nullopt;
  }
  if (!(*server)->waitForLine("listening on", 10s).ok()) {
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
  Figures f = measure("127.0.0.1:" + localPort, "Player", "xtrn=ECHO", "xtrn=BULK", o);
  (*client)->stop();
  (*server)->stop();
  return f;
}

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

  Figures ours = measure("127.0.0.1:" + localPort, "Player", "echo", "bulk", o);
  (*connector)->stop();
  hubProc->stop();

  std::string why;
  test_support::TempDir sshDir;
  std::optional<Figures> theirs = measureOpenSSH(sshDir, road.door.address(), o, &why);

  fmt::print("connector road: RLogin client -> quorvel-connector -> quorvel serve -> door BBS double\n");
  fmt::print("  {:<34}{:>14}{:>14}{:>10}\n", "", "quorvel", "OpenSSH -L", "ratio");
  auto row = [&](const char* name, double a, std::optional<double> b, const char* unit) {
    if (b) {
      fmt::print("  {:<34}{:>11.0f} {:<2}{:>11.0f} {:<2}{:>10.2f}\n", name, a, unit, *b, unit, a / *b);
    } else {
      fmt::print("  {:<34}{:>11.0f} {:<2}{:>14}\n", name, a, unit, "-");
    }
  };
  auto pick = [&](double Figures::*f) { return theirs ? std::optional<double>((*theirs).*f) : std::nullopt; };
  row("keystroke round trip, median", ours.median, pick(&Figures::median), "us");
  row("keystroke round trip, p99", ours.p99, pick(&Figures::p99), "us");
  row("bulk door output", ours.mbps, pick(&Figures::mbps), "MB/s");
  if (!theirs) fmt::print("  (no OpenSSH column: {})\n", why);
  fmt::print("  {} round trips of one byte; {} MiB of door output\n", o.rounds, o.bulkMB);
  return 0;
}
