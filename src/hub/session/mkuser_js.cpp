#include "src/hub/session/mkuser_js.h"

namespace hub {

// The lines it prints are what the hub reads: one beginning with "OK " on success, one beginning
// with "ERR " on failure. Running it again for an existing account only brings the password back
// in line with the hub's.
const std::string_view mkuserScript = R"js(// Quorvel account script: creates or updates a player's account on the door BBS.
// The Quorvel hub runs it through jsexec with an alias and an optional comment, and the password on standard input.
load("sbbsdefs.js");

var alias = argv[0];
var comment = argv[1];
if (comment === undefined || comment === "")
	comment = "Quorvel player";
// The password comes on standard input, never on the command line, where every local user could read it.
var password = readln();

if (alias === undefined || alias === "" || !password) {
	writeln("ERR usage: mkuser.js alias [comment] < password");
	exit(1);
}

var number = system.matchuser(alias);
var user;
if (!number) {
	// new_user throws when Synchronet refuses the alias (a name it cannot take, one in name.can).
	try {
		user = system.new_user(alias);
	} catch (e) {
		writeln("ERR new_user failed: " + (e && e.message !== undefined ? e.message : e));
		exit(1);
	}
	if (typeof user === "number") {
		writeln("ERR new_user failed: " + user);
		exit(1);
	}
	user.name = alias;
	user.handle = alias.substr(0, 8);
	user.comment = comment;
	user.settings |= USER_ANSI | USER_COLOR;
} else {
	user = new User(number);
}

// Synchronet may keep passwords upper-cased: one that differs only so is already the hub's.
var stored = user.security.password;
if (stored !== password && stored !== password.toUpperCase())
	user.security.password = password;

writeln("OK " + user.number);
)js";

}  // namespace hub
