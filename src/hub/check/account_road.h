// The account program's road, as the hub's user: every file and folder that mkuser.js and
// Synchronet's new_user write (the list of session/account_files.h, which the script tests too),
// whether the hub's user may write them, whether what it makes there stays writable by the user
// Synchronet runs as, and the service's sandbox where systemd runs the hub. Nothing is changed.
#pragma once

#include <optional>
#include <string>

#include "src/hub/check/ini.h"
#include "src/hub/check/report.h"
#include "src/hub/check/unit.h"

namespace hub::check {

/// Where the account program writes, from Synchronet's main.ini and its control folder.
struct AccountFolders {
  std::string data;  ///< the data folder
  std::string user;  ///< data/user
  std::string ctrl;  ///< the control folder
  std::string node;  ///< the first node's folder, where jsexec runs as node 1
};
AccountFolders accountFolders(const Ini& main, const std::string& ctrl);

/// Who runs what: the hub's user, the service that runs it (where systemd does) and Synchronet's
/// settings of sbbs.ini (its [UNIX] umask), where they were read.
struct AccountRoadContext {
  std::string hubUser;
  std::optional<Unit> unit;  ///< only where systemd runs the hub
  std::optional<Ini> sbbs;
  std::string sbbsFile;      ///< the name the lines give sbbs.ini ("ctrl/sbbs.ini")
};

/// The lines about the list, as the hub's user.
void checkAccountRoad(const AccountFolders& folders, const AccountRoadContext& context, Report& r);

/// The user Synchronet runs as: the owner of its node records (ctrl/node.dab, made at its start),
/// else of its user base (user.tab), else of the data folder.
std::string synchronetUser(const AccountFolders& folders);

}  // namespace hub::check
