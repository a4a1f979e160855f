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

namespace hub::session {

/// Writes the account script into the hub folder as mkuser.js, over any file of that name, with
/// permissions 0644 (also when the file existed with others).
base::Error writeAccountScript(const store::Store& store);

/// The last n lines of text (trimmed of spaces, tabs, CR and LF at both ends) joined by " | ".
std::string lastLines(std::string_view text, size_t n);

/// True when some line of output begins with "OK " (the first line included).
bool hasOKLine(std::string_view output);

/// What the door BBS said of the player's alias when it did not take it.
enum class AliasAnswer {
  none,     ///< nothing lasting: a passing failure, or a door BBS that cannot tell (kestrine)
  refused,  ///< its name check refuses the alias ("ERR refused: " from mkuser.js)
  taken,    ///< the alias names an account that the hub did not make ("ERR taken: ")
  /// the program cannot write a file of Synchronet's that it needs ("ERR cannot write "), and
  /// made nothing: lasting, though no other alias would help either
  unwritable,
};

/// The lasting answer in an account program's output, if it gave one.
AliasAnswer aliasAnswer(std::string_view output);

/// The program and arguments that set up the player's account for this hub's door BBS.
struct AccountCommand {
  std::string program;            ///< a path, or a bare name looked up on PATH
  std::vector<std::string> args;  ///< the arguments after the program name
  std::string input;              ///< standard input: the password and a line feed
  std::string noOK;               ///< the cause when the program says no "OK "
};

/// The command for the player: kestrine when door_bbs is exactly "kestrine", Synchronet otherwise.
/// scriptPath is where mkuser.js lies.
AccountCommand accountCommand(const store::Settings& settings, const store::Player& player,
                              const std::string& scriptPath);

}  // namespace hub::session
