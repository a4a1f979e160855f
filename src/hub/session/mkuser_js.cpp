#include "src/hub/session/mkuser_js.h"

namespace hub::session {

// The lines it prints are what the hub reads: one beginning with "OK " on success, one beginning
// with "ERR " on failure. Two failures are lasting and name the alias as unusable, so that the hub
// gives the player another one at once rather than trying again: "ERR refused: " (Synchronet's
// name check turned the alias down) and "ERR taken: " (the alias names an account that the hub did
// not make). Running it again for the hub's own account only brings the password back in line.
//
// Which accounts are the hub's. The hub never takes over an account that it did not make: a local
// user of the door BBS who registered "Eve (ABC)", or an account the sysop made by hand with such a
// name, must stay that person's. The mark has to be something the door BBS's users cannot set on
// their own accounts, and it must survive a players.json restored from an older backup (the hub
// then meets its own accounts as if for the first time). So the script keeps a ledger of the
// accounts it made, data/user/quorvel.tab, beside Synchronet's user base (and in its backups): one
// line per account, "number<TAB>ALIAS<TAB>created" (the alias upper-cased, created the account's
// creation time, Synchronet's stats.firston_date in Unix seconds, so that a deleted account whose
// number Synchronet gives to a new user does not count). Only what can write Synchronet's data folder can write it: the sysop, Synchronet and this
// script, never a caller. An account in the ledger is the hub's. An account not in it is the hub's
// only when its password is the hub's for this player (16 random characters that only the hub
// knows): an account made before the ledger existed; it is written into the ledger then. Any other
// account is refused as taken and left untouched. Earlier versions of the script wrote "undefined"
// for the creation time (they read a field Synchronet does not have): such a line of the same
// number and alias, for an account whose password is the hub's, is the hub's, and it is rewritten
// with the real time (a temporary file renamed over the ledger, under the lock). The account's comment cannot serve as the mark:
// the sysop may change new_user_comment at any time, and set any comment by hand.
//
// The look-up, the creation and the ledger line are made under one lock file, so that two runs for
// one alias at the same moment (a player with two sessions) make one account, not two.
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

// The accounts that Quorvel made (see the hub's documentation): one line each,
// number, upper-cased alias and creation time, separated by tabs.
var ledgerPath = system.data_dir + "user/quorvel.tab";
var lockPath = system.data_dir + "user/quorvel.lock";
var lockStale = 30;  // seconds: a lock left by a run that was killed is taken over after this
var lockWait = 15000;  // milliseconds

function ledgerLine(user) {
	return user.number + "\t" + alias.toUpperCase() + "\t" + user.stats.firston_date;
}

// The line that earlier versions wrote for this account, without its creation time.
function oldLedgerLine(user) {
	return user.number + "\t" + alias.toUpperCase() + "\tundefined";
}

function ledgerLines() {
	var f = new File(ledgerPath);
	if (!f.exists || !f.open("r"))
		return [];
	var lines = f.readAll();
	f.close();
	return lines;
}

function inLedger(user) {
	var lines = ledgerLines();
	var want = ledgerLine(user);
	for (var i = 0; i < lines.length; i++) {
		if (lines[i] === want)
			return true;
	}
	return false;
}

// Rewrites an old line of the account with its creation time; false when there is none (or the
// ledger cannot be written).
function mendLedger(user) {
	var lines = ledgerLines();
	var old = oldLedgerLine(user);
	var found = false;
	for (var i = 0; i < lines.length; i++) {
		if (lines[i] === old) {
			lines[i] = ledgerLine(user);
			found = true;
		}
	}
	if (!found)
		return false;
	var tmpPath = ledgerPath + ".tmp";
	var f = new File(tmpPath);
	if (!f.open("w"))
		return false;
	for (var j = 0; j < lines.length; j++)
		f.writeln(lines[j]);
	f.close();
	// A rename over an existing file fails on some systems: the old ledger goes first there.
	if (!file_rename(tmpPath, ledgerPath) && !(file_remove(ledgerPath) && file_rename(tmpPath, ledgerPath))) {
		file_remove(tmpPath);
		return false;
	}
	return true;
}

function addToLedger(user) {
	var f = new File(ledgerPath);
	if (!f.open("a"))
		return false;
	f.writeln(ledgerLine(user));
	f.close();
	return true;
}

// Synchronet may keep passwords upper-cased: one that differs only so is already the hub's.
function isHubPassword(stored) {
	return stored === password || String(stored).toUpperCase() === password.toUpperCase();
}

function ensure() {
	// false: the alias "Sysop" names the sysop's account only when an account is called so.
	var number = system.matchuser(alias, false);
	var user;
	if (!number) {
		// new_user throws when Synchronet refuses the alias (a name it cannot take, one in name.can).
		try {
			user = system.new_user(alias);
		} catch (e) {
			return "ERR refused: " + (e && e.message !== undefined ? e.message : e);
		}
		if (typeof user === "number")
			return "ERR new_user failed: " + user;
		user.name = alias;
		user.handle = alias.substr(0, 8);
		user.comment = comment;
		user.settings |= USER_ANSI | USER_COLOR;
		user.security.password = password;
		if (!addToLedger(user))
			return "ERR cannot write " + ledgerPath;
		return "OK " + user.number;
	}
	user = new User(number);
	if (!inLedger(user)) {
		if (!isHubPassword(user.security.password))
			return "ERR taken: " + alias + " is an account that Quorvel did not make";
		if (!mendLedger(user) && !addToLedger(user))
			return "ERR cannot write " + ledgerPath;
	}
	if (!isHubPassword(user.security.password))
		user.security.password = password;
	return "OK " + user.number;
}

var waited = 0;
while (!file_mutex(lockPath, "Quorvel mkuser.js", lockStale)) {
	if (waited >= lockWait) {
		writeln("ERR busy: " + lockPath + " is held by another run");
		exit(1);
	}
	mswait(100);
	waited += 100;
}
var result;
try {
	result = ensure();
} finally {
	file_remove(lockPath);
}
writeln(result);
if (result.substr(0, 3) !== "OK ")
	exit(1);
)js";

}  // namespace hub::session
