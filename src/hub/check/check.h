// quorvel check: the hub's set-up tested as far as it goes without a player. It reads the hub
// folder, the service's unit and the door BBS's files, looks for listening sockets and starts the
// door BBS's script runner once; it writes no file and makes no account.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "src/hub/check/report.h"
#include "src/hub/store/store.h"

namespace hub::check {

struct CheckOptions {
  /// Where systemd's units are looked for (the system's folders; tests give their own).
  std::vector<std::string> unitFolders;
  /// The host name whose sbbs.<name>.ini stands in for Synchronet's sbbs.ini (empty: this machine's).
  std::string hostName;
  /// Whether systemd runs services here, so that a unit's sandbox applies (none: this machine's answer).
  std::optional<bool> systemd = {};
};

/// Every line of the check of the hub in store's folder.
Report checkHub(const store::Store& store, const CheckOptions& options);

}  // namespace hub::check
