// The help text. Descriptions start at the 31st character of a line (the 37th under "Doors:");
// a synopsis too long for that puts its description on the next line, at the same column.
#include <fmt/format.h>

#include "src/base/version.h"
#include "src/hub/cli/cli.h"
#include "src/os/os.h"

namespace hub::cli {
namespace {

// The last lines: where the folder is without -d.
std::string folderHelp() {
  // Empty means that no packaged folder is known, and the general defaults are shown instead. Both
  // texts end with a line feed, because helpText adds none after them.
  const std::string packaged = os::packagedHubFolder();
  if (packaged.empty()) {
    return "The folder defaults to the QUORVEL_DIR environment variable, or C:\\quorvel on\n"
           "Windows and /opt/quorvel on Linux.\n";
  }
  return fmt::format("The folder defaults to the QUORVEL_DIR environment variable, or {}, the\n"
                     "folder of this package's service.\n",
                     packaged);
}

}  // namespace

// One format string with three gaps, filled in order with the version, the service commands and
// the folder lines. The other commands are plain text, so a subcommand added to doorCmd or
// playerCmd appears here only when it is written in by hand.
std::string helpText() {
  // The gap before "settings" shares its line, so the text from serviceHelp must be empty or end
  // with a line feed, and its lines must keep to the same columns. As an example of the column
  // rule, "  init" takes 6 characters and 24 spaces follow, which puts the description at
  // character 31. A literal brace in this text has to be doubled for fmt, and a closing
  // parenthesis directly followed by a double quote would end the raw string early.
  return fmt::format(R"(Quorvel {}

Usage: quorvel [-d folder] <command>

Server:
  init                        create hub.json and the host key in the folder
  serve                       run the hub; Ctrl-C or SIGTERM stops it, telling
                              the players (and SIGHUP, in a terminal)
  who                         the BBSes connected and the players in the hub
  check                       test the set-up as far as it goes without a
                              player: one line per item; changes nothing
  unblock <address>           let an address refused for failed logins in again
  page [file]                 write the status web page once (to status_page
                              when no file is given)
{}  settings                    show the settings
  set <key> <value>           change a setting (e.g. set public_host hub.example.com)

Member BBSes:
  bbs add <TAG> "<BBS name>" [--user <ssh user>] [--contact <text>]
                              add a BBS; prints its password and connector ini
  bbs list                    list member BBSes
  bbs show <TAG>              details of one BBS
  bbs passwd <TAG>            give a BBS a new password
  bbs enable|disable <TAG>    allow or block a BBS
  bbs note <TAG> "<text>"     set notes for a BBS
  bbs remove <TAG>            delete a BBS (its players are kept)
  bbs disconnect <TAG>        end a BBS's connections and players now (after
                              passwd, disable or remove, idle connections end
                              by themselves and busy ones take no new player)

Doors:
  door add <code> <XTRN> "<name>" [--section "<name>"]
                                    offer a door; <code> is what member BBSes
                                    send, <XTRN> is the door's internal code
                                    on the door BBS, the section its group in
                                    the menu
  door list
  door enable|disable <code>
  door rename <code> "<name>"
  door section <code> "<name>"      put a door in a menu section ("" for none)
  door import [section ...] [--dry-run]
                                    offer the door BBS's multi-user programs
                                    (Synchronet's xtrn.ini) with their
                                    sections; --dry-run only shows them
  door remove <code>

Players:
  player list [TAG]
  player reset "[TAG]Name"    forget a player's remote password (use when a
                              member BBS rebuilt its user base)
  player remove "[TAG]Name"   forget a player (the door-BBS account stays)

{})",
                     base::kVersion, serviceHelp(), folderHelp());
}

}  // namespace hub::cli
