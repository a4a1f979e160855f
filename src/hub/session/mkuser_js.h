// The account script that the hub writes as mkuser.js into its folder at every start and runs
// through Synchronet's jsexec to create or update a player's door-BBS account.
#pragma once

#include <string>

namespace hub::session {

/// The full text of mkuser.js.
std::string mkuserScript();

}  // namespace hub::session
