// What differs on Windows: the settings and the trusted host key live beside the program's
// settings file, and the service is a Windows service.
#include <fmt/format.h>

#include "src/base/version.h"
#include "src/connector/command_line.h"
#include "src/connector/config.h"
#include "src/os/os.h"

namespace connector {

std::string defaultINI() {
  const std::string name = "quorvel-connector.ini";
  base::Result<std::string> exe = os::executablePath();
  if (!exe.ok()) return name;  // unknown: the working directory
  return besideFile(*exe, name);
}

std::string defaultKnownHosts(const std::string& settingsPath) { return besideFile(settingsPath, "quorvel_known_hosts"); }

std::string usageText() {
  return fmt::format(
      "quorvel-connector {}\n"
      "\n"
      "  quorvel-connector [path\\to\\quorvel-connector.ini]   run in this window\n"
      "  quorvel-connector check [ini]                      test the settings, the hub and the login\n"
      "  quorvel-connector service install [ini]            Windows: install the service\n"
      "  quorvel-connector service remove|start|stop        Windows: manage the service\n"
      "\n"
      "With no ini path, quorvel-connector.ini next to the program is used.\n",
      base::kVersion);
}

std::string installedText(const std::string& service, const std::string& settings, const std::string&) {
  return fmt::format("Installed the {} service (starts with Windows, settings {}).\n"
                     "Start it now with: quorvel-connector service start\n",
                     service, settings);
}

}  // namespace connector
