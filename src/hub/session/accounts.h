// The player's account on the door BBS: ensureUser (in server.h) runs the door BBS's own program,
// Synchronet's jsexec with mkuser.js or the kestrine program, and reads its "OK " line. The hub
// writes mkuser.js into its folder at every start (writeAccountScript).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/hub/store/records.h"
#include "src/hub/store/store.h"

namespace hub {

/// Writes the account script into the hub folder as mkuser.js, over any file of that name, with
/// permissions 0644 (also when the file existed with others).
base::Error writeAccountScript(const Store& store);

/// The last n lines of text (trimmed of spaces, tabs, CR and LF at both ends) joined by " | ".
std::string lastLines(std::string_view text, size_t n);

/// True when some line of output begins with "OK " (the first line included).
bool hasOKLine(std::string_view output);

/// The program and arguments that set up the player's account for this hub's door BBS.
struct AccountCommand {
  std::string program;            ///< a path, or a bare name looked up on PATH
  std::vector<std::string> args;  ///< the arguments after the program name
  std::string input;              ///< standard input: the password and a line feed
  std::string noOK;               ///< the cause when the program says no "OK "
};

/// The command for the player: kestrine when door_bbs is exactly "kestrine", Synchronet otherwise.
/// scriptPath is where mkuser.js lies.
AccountCommand accountCommand(const Settings& settings, const Player& player, const std::string& scriptPath);

}  // namespace hub
