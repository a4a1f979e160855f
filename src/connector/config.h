// The connector's settings file: plain "key = value" lines that say who the member BBS is, how to
// log in to the hub, where to listen for the BBS's RLogin launches and where the hub's trusted key is kept.
#pragma once

#include <string>

#include "src/base/error.h"

namespace connector {


/// The loaded settings. Every value stays text; read-only after loading.
struct config {
  std::string Tag;         ///< "system_tag", upper-cased; required
  std::string User;        ///< "ssh_username"; required
  std::string Password;    ///< "ssh_password"; required
  std::string LocalIf;     ///< "local_interface", default "127.0.0.1"
  std::string LocalPort;   ///< "local_port", default "9998"
  std::string SSHHost;     ///< "ssh_host"; required
  std::string SSHPort;     ///< "ssh_port", default "2022"
  std::string RHost;       ///< "rlogin_host", default "127.0.0.1"
  std::string RPort;       ///< "rlogin_port", default "513"
  std::string KnownHosts;  ///< "known_hosts", default "quorvel_known_hosts" beside the settings file
};

/// Reads and checks the settings file at path. A read error comes back unchanged; missing required
/// values give "<path>: missing <keys>".
base::Result<config> loadConfig(const std::string& path);

/// Reads settings from text as if it were the file at path (path only names the file in errors and
/// places the default known-hosts file).
base::Result<config> parseConfig(std::string_view text, const std::string& path);

/// The default settings path: "quorvel-connector.ini" in the folder of the running executable; on
/// Linux, for the packaged /usr/bin/quorvel-connector, the packaged settings
/// /etc/quorvel-connector/quorvel-connector.ini (platform_*.cpp).
std::string defaultINI();

/// The known-hosts file when the settings name none: "quorvel_known_hosts" beside the settings
/// file; on Linux, for the packaged settings in /etc/quorvel-connector, in the packaged state
/// folder /var/lib/quorvel-connector when that exists (platform_*.cpp).
std::string defaultKnownHosts(const std::string& settingsPath);

/// Linux's rule behind defaultKnownHosts, given whether /var/lib/quorvel-connector exists.
std::string packagedKnownHosts(const std::string& settingsPath, bool stateFolderExists);

/// Linux's rule behind defaultINI, given the executable's path.
std::string packagedINI(const std::string& exe);

/// The folder part of path (everything before its last separator), joined with name; the bare
/// name when path has no folder part.
std::string besideFile(const std::string& path, const std::string& name);

}  // namespace connector
