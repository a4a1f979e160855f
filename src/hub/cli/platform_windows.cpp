// The service's words on Windows: the Windows service "Quorvel".
#include <fmt/format.h>

#include "src/hub/cli/cli.h"

namespace hub::cli {

// Supplies the Windows wording through the same two signatures as the Linux one, so that
// serviceCmd calls either unchanged; the account name it passes to installedText is ignored here.
std::string serviceHelp() {
  return "  service install|remove|start|stop\n"
         "                              Windows only: run the hub as the service\n"
         "                              \"Quorvel\" (Administrator command prompt)\n";
}

std::string installedText(const std::string& folder, const std::string&) {
  return fmt::format("Installed the Quorvel service (starts with Windows, folder {}).\n"
                     "Start it now with: quorvel service start\n",
                     folder);
}

}  // namespace hub::cli
