#include "src/service/service.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ServiceTest, UnitNames) {
  EXPECT_EQ(service::unitName("Quorvel"), "quorvel");
  EXPECT_EQ(service::unitName("QuorvelConnector"), "quorvel-connector");
}

TEST(ServiceTest, UnitTextRunsTheProgramAndRestartsIt) {
  service::Definition def{"Quorvel", "Quorvel", "Quorvel door server", {"-d", "/srv/hub 1/100%", "serve"}, ""};
  std::string unit = service::unitText(def, "/usr/bin/quorvel");
  EXPECT_EQ(unit.find("User="), std::string::npos) << unit;  // root
  EXPECT_NE(unit.find("\nExecStart=/usr/bin/quorvel -d \"/srv/hub 1/100%%\" serve\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nRestart=on-failure\nRestartSec=10\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nDescription=Quorvel door server\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nWantedBy=multi-user.target\n"), std::string::npos) << unit;

  def.user = "quorvel";
  unit = service::unitText(def, "/usr/bin/quorvel");
  EXPECT_NE(unit.find("\n[Service]\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("serve\nUser=quorvel\n"), std::string::npos) << unit;
}

// systemd's own checker accepts both programs' units, also with a folder that needs quoting.
TEST(ServiceTest, SystemdAcceptsTheUnits) {
  if (test_support::run({"systemd-analyze", "--version"}).status.code != 0) GTEST_SKIP() << "no systemd-analyze";
  test_support::TempDir dir;
  struct Case {
    std::string file;
    service::Definition def;
    std::string exe;
  };
  const Case cases[] = {
      {"quorvel.service",
       {"Quorvel", "Quorvel", "Quorvel door server", {"-d", dir.path() + "/hub $x 100%", "serve"}, "daemon"},
       QUORVEL_BIN},
      {"quorvel-connector.service",
       {"QuorvelConnector", "Quorvel Connector", "Connects this BBS to a Quorvel", {dir.path() + "/bbs \"1\".ini"}, ""},
       CONNECTOR_BIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string path = dir.write(c.file, service::unitText(c.def, std::filesystem::absolute(c.exe).string()));
    test_support::RunResult r = test_support::run({"systemd-analyze", "verify", "--man=no", path});
    EXPECT_EQ(r.status.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
  }
}

// systemd's exposure score of a unit file ("Overall exposure level for x.service: 3.1 OK"), or -1.
double exposure(const std::string& path) {
  test_support::RunResult r = test_support::run({"systemd-analyze", "security", "--offline=true", path});
  std::string all = r.out + r.err;
  size_t at = all.find("Overall exposure level for ");
  if (at == std::string::npos) return -1;
  at = all.find(": ", at);
  return at == std::string::npos ? -1 : std::stod(all.substr(at + 2));
}

// The units that service install writes are sandboxed as tightly as the packaged ones (within 1.0
// of their scores), with the folders they must write open: the hub's folder and the door BBS's
// data (jsexec adds the players' accounts there), the connector's trusted-keys folder.
TEST(ServiceTest, UnitsAreSandboxedAsThePackagedOnes) {
  if (test_support::run({"systemd-analyze", "--version"}).status.code != 0) GTEST_SKIP() << "no systemd-analyze";
  test_support::TempDir dir;
  struct Case {
    std::string file;
    service::Definition def;
    std::string exe;
    std::vector<std::string> lines;  // in the unit
  };
  const Case cases[] = {
      {"quorvel.service",
       {"Quorvel", "Quorvel", "Quorvel door server", {"-d", "/var/lib/hub", "serve"}, "quorvel",
        {"/var/lib/hub", "/home/sbbs/data 1", "/srv/status%"}, {"/usr/sbin/jsexec"}, true},
       QUORVEL_BIN,
       {"ReadWritePaths=-/var/lib/hub", "ReadWritePaths=\"-/home/sbbs/data 1\"", "ReadWritePaths=-/srv/status%%",
        "ProtectHome=read-only", "CapabilityBoundingSet="}},
      {"quorvel-connector.service",
       {"QuorvelConnector", "Quorvel Connector", "Connects this BBS to a Quorvel", {"/etc/qc/quorvel-connector.ini"},
        "bbs", {"/etc/qc"}},
       CONNECTOR_BIN,
       {"ReadWritePaths=-/etc/qc", "ProtectHome=yes", "MemoryDenyWriteExecute=yes", "UMask=0077"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string unit = service::unitText(c.def, std::filesystem::absolute(c.exe).string());
    for (const std::string& line : c.lines) EXPECT_NE(unit.find("\n" + line + "\n"), std::string::npos) << line << "\n" << unit;
    std::string path = dir.write(c.file, unit);
    test_support::RunResult r = test_support::run({"systemd-analyze", "verify", "--man=no", path});
    EXPECT_EQ(r.status.code, 0) << r.out << r.err;
    double ours = exposure(path);
    double packaged = exposure(std::string(PACKAGED_UNITS) + "/" + c.file);
    ASSERT_GE(ours, 0);
    ASSERT_GE(packaged, 0);
    EXPECT_LE(ours, packaged + 1.0) << unit;
  }
  // Jsexec's JavaScript engine writes code into memory it then runs: the hub's unit allows it.
  EXPECT_EQ(service::unitText(cases[0].def, "/usr/bin/quorvel").find("MemoryDenyWriteExecute"), std::string::npos);
}

// quorvel service install with a relative folder records the absolute folder; without systemd
// (a container, a test machine) it prints the unit to install by hand instead of installing.
TEST(ServiceTest, HubInstallWithoutSystemdPrintsTheUnit) {
  if (std::filesystem::exists("/run/systemd/system")) GTEST_SKIP() << "systemd runs here: install would install";
  test_support::TempDir dir;
  test_support::RunOptions here{.cwd = dir.path()};
  ASSERT_EQ(test_support::run({QUORVEL_BIN, "-d", "hub", "init"}, here).status.code, 0);
  test_support::RunResult r = test_support::run({QUORVEL_BIN, "-d", "./x/../hub/", "service", "install"}, here);
  EXPECT_EQ(r.status.code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("systemd is not running here; to run quorvel as a service, save this as "
                        "/etc/systemd/system/quorvel.service:\n", 0), 0u) << r.out;
  std::string exe = std::filesystem::absolute(QUORVEL_BIN).lexically_normal().string();
  EXPECT_NE(r.out.find("\nExecStart=" + exe + " -d " + dir.path() + "/hub serve\n"), std::string::npos) << r.out;

  test_support::RunResult none = test_support::run({QUORVEL_BIN, "-d", "hub", "service", "install"},
                                                   test_support::RunOptions{.cwd = "/"});
  EXPECT_EQ(none.status.code, 1);
  EXPECT_EQ(none.err, "quorvel: /hub/hub.json not found - run 'quorvel init' first\n");
  for (const char* sub : {"remove", "start", "stop"}) {
    test_support::RunResult r2 = test_support::run({QUORVEL_BIN, "-d", "hub", "service", sub}, here);
    EXPECT_EQ(r2.status.code, 1);
    EXPECT_EQ(r2.err, "quorvel: the service quorvel is not installed\n") << sub;
  }
}

}  // namespace
