// Services on Linux: a systemd unit per program in /etc/systemd/system, managed with systemctl;
// start and stop also reach the unit that a Debian package installed, which remove leaves to it.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

#include "src/os/os.h"
#include "src/service/service.h"

extern char** environ;

namespace service {
namespace {

// Units that service install writes, and where Debian packages put theirs.
constexpr const char* kUnitFolder = "/etc/systemd/system";
constexpr const char* kPackageUnitFolders[] = {"/usr/lib/systemd/system", "/lib/systemd/system"};

std::string unitPath(const std::string& name) { return fmt::format("{}/{}.service", kUnitFolder, unitName(name)); }

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The unit of a package (quorvel, quorvel-connector) of the same name; empty when there is none.
std::string packageUnit(const std::string& name) {
  for (const char* folder : kPackageUnitFolders) {
    std::string path = fmt::format("{}/{}.service", folder, unitName(name));
    if (exists(path)) return path;
  }
  return "";
}

// systemd is the init system of this boot (sd_booted's test).
bool systemdRunning() { return exists("/run/systemd/system"); }

// Runs systemctl with args; its own messages go to our standard error.
base::Error systemctl(std::vector<std::string> args) {
  args.insert(args.begin(), "systemctl");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawnp(&pid, "systemctl", nullptr, nullptr, argv.data(), environ);
  std::string shown = fmt::format("{}", fmt::join(args, " "));
  if (rc != 0) return base::Error(fmt::format("{}: {}", shown, os::errorText(rc)));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::Error(fmt::format("{}: {}", shown, os::errorText(errno)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return base::Error();
  if (WIFEXITED(status)) return base::Error(fmt::format("{}: exit status {}", shown, WEXITSTATUS(status)));
  return base::Error(fmt::format("{}: ended by signal {}", shown, WTERMSIG(status)));
}

base::Error needInstalled(const std::string& name) {
  if (!exists(unitPath(name)) && packageUnit(name).empty()) {
    return base::Error(fmt::format("the service {} is not installed", unitName(name)));
  }
  return base::Error();
}

}  // namespace

base::Error Install(const Definition& def, std::string* manual) {
  base::Result<std::string> exe = os::executablePath();
  if (!exe.ok()) return exe.error();
  std::string unit = unitText(def, *exe);
  std::string path = unitPath(def.name);
  if (!systemdRunning()) {
    *manual = fmt::format(
        "systemd is not running here; to run {0} as a service, save this as {1}:\n\n{2}\n"
        "then run: systemctl daemon-reload && systemctl enable --now {0}.service\n",
        unitName(def.name), path, unit);
    return base::Error();
  }
  if (exists(path)) return base::Error(fmt::format("the service {} is already installed", unitName(def.name)));
  // A unit of ours in /etc would shadow the package's, and with it the package's updates to it.
  if (std::string pkg = packageUnit(def.name); !pkg.empty()) {
    return base::Error(fmt::format("the service {0} is already installed by its package ({1}); enable it with: "
                                   "systemctl enable --now {0}",
                                   unitName(def.name), pkg));
  }
  // Written whole under a temporary name that must be new, then renamed, so that systemd never
  // reads half a unit.
  os::FileFailure failed;
  if (os::replaceFile(path, unit, {.mode = 0644, .newTemporary = true, .syncFile = false, .removeUnopened = false},
                      &failed)) {
    if (failed.step == "open") {
      std::string hint = failed.code == EACCES || failed.code == EPERM ? " (run this as root)" : "";
      return base::Error(fmt::format("create {}.tmp: {}{}", path, os::errorText(failed.code), hint));
    }
    return base::Error(fmt::format("write {}: {}", path, os::errorText(failed.code)));
  }
  if (base::Error e = systemctl({"daemon-reload"})) return e;
  return systemctl({"enable", unitName(def.name) + ".service"});
}

base::Error Remove(const std::string& name) {
  if (base::Error e = needInstalled(name)) return e;
  std::string unit = unitName(name) + ".service";
  if (!exists(unitPath(name))) {
    return base::Error(fmt::format("the service {0} belongs to its package ({1}); stop it with: systemctl disable "
                                   "--now {0}, or remove the package",
                                   unitName(name), packageUnit(name)));
  }
  if (systemdRunning()) {
    (void)systemctl({"stop", unit});  // it may not be running
    (void)systemctl({"disable", unit});
  }
  std::string path = unitPath(name);
  if (::unlink(path.c_str()) != 0) return base::Error(fmt::format("remove {}: {}", path, os::errorText(errno)));
  if (systemdRunning()) return systemctl({"daemon-reload"});
  return base::Error();
}

base::Error Start(const std::string& name) {
  if (base::Error e = needInstalled(name)) return e;
  return systemctl({"start", unitName(name) + ".service"});
}

base::Error Stop(const std::string& name) {
  if (base::Error e = needInstalled(name)) return e;
  return systemctl({"stop", unitName(name) + ".service"});
}

bool IsService() { return false; }

base::Error Run(const std::string&, std::function<void()> run, std::function<void()>) {
  run();
  return base::Error();
}

}  // namespace service
