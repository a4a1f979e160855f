// "quorvel-connector check": tests the connector's set-up as far as it can without a player, one
// line per item, and changes nothing on this machine. It reads the settings as the connector
// would, looks at the RLogin listener's port, logs in to the hub once (which the hub notes as the
// BBS's last login) and looks at the trusted-keys file as the service's account would.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace connector {

/// Runs the check of the settings file at settingsPath and prints its lines to out: "ok",
/// "warning" or "problem", what was found and, for the last two, what to do. Returns 0 when no
/// line is a problem, 1 otherwise.
int check(const std::string& settingsPath, FILE* out);

/// Between what a line found and what to do: an em dash, or " - " on Windows, whose console
/// shows the text in its own code page (check_*.cpp).
extern const char* const kTodoSeparator;

/// What to do when another account's program holds a port (check_*.cpp).
extern const char* const kToSeeEveryProgram;

/// Another running quorvel-connector's process id, when there is one (check_*.cpp): the holder of
/// a port when os::ListeningProgram cannot see it (another account's process).
std::optional<long> otherConnector();

/// The account that the connector's service runs as, and where that comes from (check_*.cpp).
struct serviceAccount {
  std::string user;  ///< empty on Windows (the local system account)
  std::string from;  ///< "the unit /etc/systemd/system/quorvel-connector.service", or how it was chosen
};
serviceAccount connectorServiceAccount(const std::string& settingsPath);

/// Why user could not keep the trusted-keys file at path (read it when it exists, write a new one
/// in its folder and rename it over the old one); empty when user can (check_*.cpp).
std::string cannotKeepKeys(const std::string& user, const std::string& path);

}  // namespace connector
