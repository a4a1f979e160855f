// The real Synchronet of the tests: the ready-built Synchronet 3.22a bundle of the developer
// machines and CI (its folder, holding synchronet-up, named by QUORVEL_SYNCHRONET), unpacked into a
// fresh folder of the test, given the tests' own doors, started on a free port pair and stopped
// again. Without the variable the tests that need it are skipped; with it, a bundle that is missing
// or does not start fails them.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "src/base/error.h"
#include "tests/support/temp_dir.h"

namespace test_support {

class RealSynchronet {
 public:
  /// The bundle's folder from QUORVEL_SYNCHRONET; none when the variable is unset or empty.
  static std::optional<std::string> bundle();
  /// The line a test skipped for want of the bundle gives.
  static constexpr const char* kSkipped =
      "QUORVEL_SYNCHRONET is not set: the tests against the real Synchronet are skipped "
      "(set it to the folder holding synchronet-up)";

  /// Unpacks the bundle into a new folder, adds the doors EIGHTSEC (prints "EIGHTSEC started",
  /// waits 8 s, prints "TIME UP" and ends) beside the bundle's TESTDOOR and QUICKEND, and starts it
  /// with nodes terminal nodes. programs: more sections of ctrl/xtrn.ini (external programs), added
  /// before it starts.
  static base::Result<std::unique_ptr<RealSynchronet>> start(const std::string& bundle, int nodes = 4,
                                                             const std::string& programs = "");
  /// Stops it.
  ~RealSynchronet();
  RealSynchronet(const RealSynchronet&) = delete;
  RealSynchronet& operator=(const RealSynchronet&) = delete;

  /// "127.0.0.1:port" of its RLogin server.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  /// "127.0.0.1:port" of its Telnet server.
  std::string telnetAddress() const { return "127.0.0.1:" + std::to_string(port_ + 1); }
  std::string jsexec() const { return dir_.path() + "/exec/jsexec"; }
  std::string ctrl() const { return dir_.path() + "/ctrl"; }
  /// Synchronet's data/user folder (the user base, and the hub's ledger beside it).
  std::string userFolder() const { return dir_.path() + "/data/user"; }

  /// Runs JavaScript through jsexec over its user base; its output (standard output and error).
  base::Result<std::string> js(const std::string& code) const;

 private:
  RealSynchronet(std::string bundle, int port) : bundle_(std::move(bundle)), port_(port) {}

  std::string bundle_;
  TempDir dir_;
  int port_;
  bool running_ = false;
};

}  // namespace test_support
