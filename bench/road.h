// What the road benchmarks share: failing with a message, reading a player's bytes, percentiles, a
// process's figures from /proc, and the hub folder they measure (the standard test hub with the
// doors "echo" and "bulk" on a door BBS double, and an account stand-in that answers "OK 1" at once).
#pragma once

#include <errno.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "src/base/stream.h"
#include "src/hub/store/store.h"
#include "tests/support/door_bbs.h"
#include "tests/support/process.h"
#include "tests/support/streams.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_hub.h"

namespace bench {

/// Ends the benchmark with one line on standard error.
[[noreturn]] inline void fail(const std::string& what) {
  fmt::print(stderr, "{}: {}\n", program_invocation_short_name, what);
  std::exit(1);
}

/// Reads exactly n bytes of a player's stream, or fails.
inline void readExactly(base::Stream& s, size_t n) {
  std::vector<char> buf(65536);
  while (n > 0) {
    auto got = s.read(buf.data(), std::min(n, buf.size()));
    if (!got.ok()) fail("player read: " + got.error().message());
    n -= *got;
  }
}

/// Reads a player's stream until what came ends with needle (the peer sends nothing behind it until
/// it is answered), or fails. What was read.
inline std::string readUntil(base::Stream& s, std::string_view needle) {
  std::string got;
  char buf[4096];
  while (got.size() < needle.size() || got.compare(got.size() - needle.size(), needle.size(), needle) != 0) {
    auto n = s.read(buf, sizeof buf);
    if (!n.ok()) fail("player read: " + n.error().message());
    got.append(buf, *n);
  }
  return got;
}

/// The p-th (0 to 1) percentile of v, 0 when it is empty.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

/// A figure from /proc/<pid>/status, in KiB ("VmRSS", "VmHWM"), or a count ("Threads").
inline long procStatusKiB(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

/// The hub folder of a road benchmark and its door BBS: member BBS "BEN" (SSH user "bench",
/// password "bench-pass"), the door "bulk" sends bulkBytes, "echo" echoes; no session limit.
class RoadHub {
 public:
  explicit RoadHub(size_t bulkBytes) {
    door.setRecordInput(false);
    door.setBehaviour([bulkBytes](const rlogin::Handshake& hs) {
      test_support::DoorBehaviour b;
      if (hs.Terminal == "xtrn=BULK") {
        b.door = {test_support::DoorStep::bulk(bulkBytes)};
      } else {
        b.door = {test_support::DoorStep::echo()};
      }
      return b;
    });
    port = test_support::freePort();
    if (port.empty()) fail("no free port");
    hub::store::Hub h = test_support::testHub(
        {.listen = "127.0.0.1:" + port,
         .doorBBS = door.address(),
         .jsexec = dir.write("jsexec", "#!/bin/sh\necho OK 1\n", 0755),
         .tag = "BEN",
         .name = "Bench BBS",
         .user = "bench",
         .password = "bench-pass",
         .doors = {hub::store::Door{"echo", "Echo", "ECHO", true}, hub::store::Door{"bulk", "Bulk", "BULK", true}}});
    h.Settings.MaxPerBBS = 0;
    if (base::Error err = hub::store::Store::writeJSON(dir.file("hub.json"), h)) fail(err.message());
  }

  /// Starts `quorvel serve` (the program at quorvel) on the folder and waits until it listens.
  std::unique_ptr<test_support::BackgroundProcess> serve(const std::string& quorvel) {
    auto hub = test_support::BackgroundProcess::start({quorvel, "-d", dir.path(), "serve"});
    if (!hub.ok()) fail(hub.error().message());
    if (auto line = (*hub)->waitForLine("listening on", std::chrono::seconds(20)); !line.ok()) {
      fail(line.error().message());
    }
    return std::move(*hub);
  }

  test_support::TempDir dir;     ///< the hub folder
  test_support::DoorBBS door;    ///< the door BBS double
  std::string port;              ///< the hub's port on 127.0.0.1
};

}  // namespace bench
