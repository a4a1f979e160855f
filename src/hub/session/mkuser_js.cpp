#include "src/hub/session/mkuser_js.h"

namespace hub {

// The lines it prints are what the hub reads: one beginning with "OK " on success, one beginning
// with "ERR " on failure. Running it again for an existing account only brings the password back
// in line with the hub's.
const std::string_view mkuserScript = R"js(// Quorvel account script: creates or updates a player's account on the door BBS.
// The Quorvel hub runs it through jsexec with an alias, a password and an optional comment.
load("sbbsdefs.js");

var alias = argv[0];
var password = argv[1];
var comment = argv[2];
if (comment === undefined || comment === "")
	comment = "Quorvel player";

if (alias === undefined || alias === "" || password === undefined || password === "") {
	writeln("ERR usage: mkuser.js alias password [comment]");
	exit(1);
}

var number = system.matchuser(alias);
var user;
if (!number) {
	user = system.new_user(alias);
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

if (user.security.password !== password)
	user.security.password = password;

writeln("OK " + user.number);
)js";

}  // namespace hub
