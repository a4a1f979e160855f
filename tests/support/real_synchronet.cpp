/*
 * Picks a free port pair, unpacks the bundle's tarball into the object's own temporary folder,
 * adds the test door and program sections, and runs synchronet-up on it. A start that fails
 * because a port was taken is tried again with a new pair and a new folder. The running_ flag ties
 * start to the destructor, which stops the server only after a successful start. Scripts given to
 * js run through the jsexec of that same folder.
 */
#include "tests/support/real_synchronet.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/process.h"
#include "tests/support/streams.h"

namespace test_support {
namespace {

// A door that ends on its own after a while, as a game whose time is up does.
constexpr std::string_view kEightSecDoor = R"js(// eightsec.js - a test door: ends on its own after 8 seconds.
console.write("EIGHTSEC started\r\n");
mswait(8000);
console.write("TIME UP\r\n");
)js";

constexpr std::string_view kEightSecProgram = R"ini(
[prog:GAMES:EIGHTSEC]
	name=Eight Seconds Test Door
	ars=
	execution_ars=
	type=0
	settings=1
	event=0
	cost=0
	cmd=?eightsec.js
	clean_cmd=
	startup_dir=
	textra=0
	max_time=0
	max_inactivity=0
)ini";

// Whether a TCP port of 127.0.0.1 can be bound now.
bool portFree(int port) {
  // The socket sets no reuse option and is closed at once, so nothing holds the port after the
  // answer.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// A port p such that p and p + 1 (Synchronet's Telnet server) were both free a moment ago.
int freePortPair() {
  for (int tries = 0; tries < 50; ++tries) {
    int p = std::atoi(freePort().c_str());
    // The bound keeps p + 1 a valid port: 65533 is the highest p accepted. An empty string from
    // freePort becomes 0 here and simply costs one of the 50 tries.
    if (p > 0 && p < 65534 && portFree(p + 1)) return p;
  }
  // Zero is no usable port, so start takes it as failure.
  return 0;
}

std::string both(const RunResult& r) { return r.out + r.err; }

}  // namespace

std::optional<std::string> RealSynchronet::bundle() {
  const char* v = std::getenv("QUORVEL_SYNCHRONET");
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

base::Result<std::unique_ptr<RealSynchronet>> RealSynchronet::start(const std::string& bundle, int nodes,
                                                                   const std::string& programs) {
  const std::string up = bundle + "/synchronet-up";
  const std::string tarball = bundle + "/synchronet-3.22a-linux-x86_64.tar.xz";
  // Checked before any folder is made, so that a wrong setting is named in the error instead of
  // showing up as a failure of tar.
  if (::access(up.c_str(), X_OK) != 0 || ::access(tarball.c_str(), R_OK) != 0) {
    return base::Error("QUORVEL_SYNCHRONET=" + bundle + " does not hold synchronet-up and its tarball");
  }
  std::string why;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int port = freePortPair();
    if (port == 0) return base::Error("no free port pair for Synchronet");
    // The constructor is private, so make_unique could not call it.
    std::unique_ptr<RealSynchronet> s(new RealSynchronet(bundle, port));
    const std::string dir = s->dir_.path();
    RunResult unpacked = run({"tar", "-xJf", tarball, "-C", dir, "--strip-components=1", "--no-same-owner"},
                             {.timeout = std::chrono::seconds(60)});
    if (unpacked.error || unpacked.status.code != 0) {
      return base::Error("cannot unpack " + tarball + ": " + unpacked.error.message() + both(unpacked));
    }
    s->dir_.write("mods/eightsec.js", kEightSecDoor);
    // The new sections go behind those the bundle brings, which stay as they are; programs comes
    // last.
    s->dir_.write("ctrl/xtrn.ini", s->dir_.read("ctrl/xtrn.ini") + std::string(kEightSecProgram) + programs);
    RunResult started = run({up, dir, std::to_string(port), std::to_string(nodes)}, {.timeout = std::chrono::seconds(120)});
    if (!started.error && started.status.code == 0) {
      // Set only now: an attempt that failed drops s with running_ still false, and its destructor
      // then runs no stop command.
      s->running_ = true;
      return s;
    }
    why = started.error ? started.error.message() : both(started);
    if (why.find("already in use") == std::string::npos) break;  // a port taken meanwhile: another pair
  }
  return base::Error("synchronet-up failed: " + why);
}

RealSynchronet::~RealSynchronet() {
  // The members outlive this body, so the folder still exists while synchronet-up stops the server
  // in it.
  if (running_) (void)run({bundle_ + "/synchronet-up", "--stop", dir_.path()}, {.timeout = std::chrono::seconds(60)});
}

base::Result<std::string> RealSynchronet::js(const std::string& code) const {
  std::string script = dir_.write("test-" + std::to_string(::getpid()) + ".js", code);
  // The exit status is not turned into an error: a script that fails shows it only in the returned
  // text.
  RunResult r = run({jsexec(), "-c", ctrl(), "-n", script}, {.env = {{"SBBSCTRL", ctrl()}}});
  ::unlink(script.c_str());
  if (r.error) return r.error;
  return both(r);
}

}  // namespace test_support
