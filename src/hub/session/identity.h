// A player's identity on the hub: the cleaned user name, and the alias of the player's account on
// the door BBS. server::session (server.h) runs the whole visit.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace hub::session {

/// The user name as the hub keeps it: white space trimmed, only the characters from space to
/// tilde kept (control characters, DEL, other characters and invalid UTF-8 dropped), trimmed again.
std::string cleanName(std::string_view text);

/// True when a cleaned name can be used on the hub: 1 to 30 characters, no square bracket.
bool usableName(std::string_view name);

/// The door-BBS account name for a new player: at most 25 characters, ending in " (TAG)", not
/// taken (taken tells whether an alias is in use already, without regard to case). Before the
/// suffix it holds only ASCII letters, digits, single spaces and . , - _ = + and begins with a
/// letter, so the door BBS takes it as a new user's name and can put it in a door's command line.
std::string backendAlias(std::string_view name, std::string_view tag,
                         const std::function<bool(const std::string&)>& taken);

/// The alias that replaces current when the door BBS will not take it: refused by its name check
/// (refused true), the next of the hub's own aliases, "Player (TAG)", "Player2 (TAG)" and on, which
/// no name filter is likely to refuse; naming an account that the hub did not make, the next alias
/// in backendAlias's numbering after current for the player's name (or after current among the
/// hub's own, when current is one of them). Never current, never one that taken says is in use.
std::string replacementAlias(std::string_view name, std::string_view tag, const std::string& current, bool refused,
                             const std::function<bool(const std::string&)>& taken);

}  // namespace hub::session
