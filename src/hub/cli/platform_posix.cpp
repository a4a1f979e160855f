// The service's words on Linux: the systemd unit quorvel.service.
#include <fmt/format.h>

#include "src/hub/cli/cli.h"

namespace hub::cli {

// Supplies the Linux wording for the help text and for serviceCmd's report after an install.
// serviceCmd empties the user when root owns the folder, so an empty user is printed as root.
std::string serviceHelp() {
  return "  service install|remove|start|stop\n"
         "                              run the hub as the systemd service\n"
         "                              quorvel.service (as root)\n";
}

std::string installedText(const std::string& folder, const std::string& user) {
  return fmt::format("Installed the quorvel service (starts with the system as {}, folder {}).\n"
                     "Start it now with: quorvel service start\n",
                     user.empty() ? "root" : user, folder);
}

}  // namespace hub::cli
