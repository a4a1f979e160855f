// What differs on Linux: the packaged connector (/usr/bin/quorvel-connector) reads its settings
// from /etc/quorvel-connector and keeps the hub's trusted key in /var/lib/quorvel-connector, as
// Debian keeps a service's state; the service is a systemd unit.
#include <fmt/format.h>

#include "src/base/version.h"
#include "src/connector/command_line.h"
#include "src/connector/config.h"
#include "src/os/os.h"
#include "src/service/service.h"

namespace connector {
namespace {

constexpr const char* kPackagedExe = "/usr/bin/quorvel-connector";
constexpr const char* kPackagedSettings = "/etc/quorvel-connector";
constexpr const char* kStateFolder = "/var/lib/quorvel-connector";

}  // namespace

std::string packagedINI(const std::string& exe) {
  if (exe == kPackagedExe) return std::string(kPackagedSettings) + "/quorvel-connector.ini";
  return besideFile(exe, "quorvel-connector.ini");
}

std::string defaultINI() {
  base::Result<std::string> exe = os::executablePath();
  if (!exe.ok()) return "quorvel-connector.ini";  // unknown: the working directory
  return packagedINI(*exe);
}

std::string packagedKnownHosts(const std::string& settingsPath, bool stateFolderExists) {
  // Only where the package has made the state folder: a connector set up by hand in
  // /etc/quorvel-connector keeps the key it already trusts beside its settings.
  if (stateFolderExists && os::folderOf(settingsPath) == kPackagedSettings) {
    return std::string(kStateFolder) + "/quorvel_known_hosts";
  }
  return besideFile(settingsPath, "quorvel_known_hosts");
}

std::string defaultKnownHosts(const std::string& settingsPath) {
  return packagedKnownHosts(settingsPath, os::exists(kStateFolder));
}

std::string usageText() {
  return fmt::format(
      "quorvel-connector {}\n"
      "\n"
      "  quorvel-connector [path/to/quorvel-connector.ini]   run in this terminal\n"
      "  quorvel-connector check [ini]                      test the settings, the hub and the login\n"
      "  quorvel-connector service install [ini]            systemd: install the service\n"
      "  quorvel-connector service remove|start|stop        systemd: manage the service\n"
      "\n"
      "With no ini path, quorvel-connector.ini next to the program is used\n"
      "(/etc/quorvel-connector/quorvel-connector.ini for /usr/bin/quorvel-connector).\n",
      base::kVersion);
}

std::string installedText(const std::string& service, const std::string& settings, const std::string& user) {
  return fmt::format("Installed the {} service (starts with the system as {}, settings {}).\n"
                     "Start it now with: quorvel-connector service start\n",
                     service::unitName(service), user.empty() ? "root" : user, settings);
}

}  // namespace connector
