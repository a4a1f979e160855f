// What Synchronet's control files say about the road the hub takes: its RLogin server
// (ctrl/sbbs.ini, or the sbbs.<host name>.ini that stands in for it), its nodes (with ctrl/main.ini),
// the hub's doors (ctrl/xtrn.ini), forced password changes and expiring accounts (main.ini) and the
// start of doors at logon (ctrl/modopts.ini and modopts.d/). Each check adds its lines to a report.
#pragma once

#include <string>
#include <vector>

#include "src/hub/check/ini.h"
#include "src/hub/check/report.h"
#include "src/hub/store/records.h"

namespace hub::check {

/// The RLogin server: switched on ([BBS] AutoStart and ALLOW_RLOGIN in Options), on the port and an
/// interface that host:port names. file is the name the lines give.
void checkRLoginSettings(const Ini& sbbs, const std::string& file, const std::string& host, int port, Report& r);

/// The terminal nodes that take sessions: the smaller of LastNode-FirstNode+1 and the [node_dir]
/// entries of main.ini.
int nodeCount(const Ini& sbbs, const Ini& main);

/// Nodes against the sum of the member BBSes' session limits, and MaxConcurrentConnections (every
/// player comes from the hub's one address).
void checkNodes(const Ini& sbbs, int nodes, int64_t perBBS, int bbses, Report& r);

/// Each enabled door's XTRN code: a [prog:SECTION:CODE] of xtrn.ini, multi-user (bit 0 of its
/// settings), and open to every user (no ars or execution_ars).
void checkDoors(const Ini& xtrn, const std::vector<store::Door>& doors, Report& r);

/// pwdays (forced password changes) and [newuser] expiration_days of main.ini.
void checkAccounts(const Ini& main, Report& r);

/// [logon] rlogin_auto_xtrn of modopts.ini with its modopts.d files.
void checkAutoXtrn(const Ini& modopts, Report& r);

/// Synchronet's data folder ([dir] data= of main.ini, relative to the control folder).
std::string dataFolder(const Ini& main, const std::string& ctrl);

/// The hub's menu: how many open doors it shows (all of them, page by page).
void checkMenu(const store::Hub& hub, Report& r);

}  // namespace hub::check
