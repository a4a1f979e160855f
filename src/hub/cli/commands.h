// The pieces of the command line shared by its files: the option reader and the commands.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "src/base/error.h"
#include "src/hub/cli/cli.h"
#include "src/hub/front/status.h"
#include "src/hub/store/store.h"

namespace hub::cli {

/// The command word and its arguments.
using Words = std::vector<std::string>;

/// Where the option reader left the command line.
struct Options {
  std::string dir;  ///< the hub folder
  Words command;    ///< the command word and its arguments (empty: none given)
};

/// Reads the folder option the way Go's flag package does. Returns the options, or, when the
/// reader ends the run itself (a wrong option, -help), writes its text to err and returns the
/// exit status.
std::optional<int> readOptions(const std::vector<std::string>& args, const Env& env, Options& opts,
                               std::ostream& err);

// The hub as a whole (hub_commands.cpp).
base::Error initCmd(const store::Store& store, std::ostream& out);
base::Error settingsCmd(const store::Store& store, std::ostream& out);
base::Error setCmd(const store::Store& store, const Words& words, std::ostream& out);
base::Error serveCmd(const store::Store& store);
/// who (who.cpp): the BBSes connected to the server now and the players in the hub now.
base::Error whoCmd(const store::Store& store, std::ostream& out);
/// check (check_command.cpp): the set-up tested without a player, one line per item; an error
/// counting the problems when there are any.
base::Error checkCmd(const store::Store& store, std::ostream& out);
/// unblock (unblock.cpp): lifts the running server's penalty of an address.
base::Error unblockCmd(const store::Store& store, const Words& words, std::ostream& out);
/// The status file as who believes it: none when no server runs in the folder (whatever file a
/// killed one left), an empty status while a server has not written it yet.
base::Result<std::optional<front::serverStatus>> readLiveStatus(const store::Store& store);
/// page (page.cpp): writes the status web page once, to the file named or else to status_page.
base::Error pageCmd(const store::Store& store, const Words& words, std::ostream& out);
base::Error serviceCmd(const store::Store& store, const Words& words, std::ostream& out);

// Member BBSes (bbs_commands.cpp): words start with "bbs".
base::Error bbsCmd(const store::Store& store, const Words& words, std::ostream& out);

// Doors and players (door_commands.cpp): words start with "door", respectively "player".
base::Error doorCmd(const store::Store& store, const Words& words, std::ostream& out);
base::Error playerCmd(const store::Store& store, const Words& words, std::ostream& out);
/// door import (door_import.cpp): words start with "import".
base::Error doorImportCmd(const store::Store& store, const Words& words, std::ostream& out);

/// The connector settings text that bbs add and bbs passwd print.
std::string connectorINI(const store::Hub& hub, const store::BBS& bbs, const std::string& password);

}  // namespace hub::cli
