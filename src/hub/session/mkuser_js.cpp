#include "src/hub/session/mkuser_js.h"

#include "src/hub/session/account_files.h"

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
// number Synchronet gives to a new user does not count). Only what can write Synchronet's data
// folder can write it: the sysop, Synchronet and this script, never a caller. An account in the ledger is the hub's. An account not in it is the hub's
// only when its password is the hub's for this player (16 random characters that only the hub
// knows): an account made before the ledger existed; it is written into the ledger then. Any other
// account is refused as taken and left untouched. Earlier versions of the script wrote "undefined"
// for the creation time (they read a field Synchronet does not have): such a line of the same
// number and alias, for an account whose password is the hub's, is the hub's, and it is rewritten
// with the real time (a temporary file renamed over the ledger, under the lock). The account's
// comment cannot serve as the mark: the sysop may change new_user_comment at any time, and set any
// comment by hand.
//
// No account is left without the hub's password. Synchronet's new_user makes the account before
// the script can give it a password, and retries every file it cannot write for half a minute or
// more, so a run that meets one is killed by the hub with the account half made. Before new_user the
// script therefore tests everything that the run writes (the list of account_files.h) and answers
// "ERR cannot write <path>" without making anything: a lasting answer, as the hub reads it. And it
// writes a mark into the ledger before new_user, "mark<TAB>ALIAS<TAB>time": an account of the alias
// made within a minute after a mark, still without a password, is the one a killed run began, and
// the next run finishes it (name, comment, password, exemptions, ledger line) under the same alias.
// So is an account of the alias with no password that never logged on (what a killed run leaves,
// and what earlier versions left without a mark); one without a password that has logged on is
// someone's, and stays untouched. Locks left by a killed run hold the next run for less than the
// hub waits: the script's own is taken over after 20 s (the hub kills every run by then), and
// Synchronet's mail-base lock, which new_user would wait half a minute for, after 10 s.
//
// Every account of the hub's gets Synchronet's exemptions L, T and P (unlimited logons per day and
// time online, never deleted for inactivity behind the ledger's back), also an older one at its
// next run, as the password is brought back in line.
//
// The look-up, the creation and the ledger line are made under one lock file, so that two runs for
// one alias at the same moment (a player with two sessions) make one account, not two.
namespace {

constexpr std::string_view kScript = R"js(// Quorvel account script: creates or updates a player's account on the door BBS.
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
// number, upper-cased alias and creation time, separated by tabs; and the marks of
// accounts being made: "mark", the upper-cased alias and the time the making began.
var ledgerPath = system.data_dir + "user/quorvel.tab";
var lockPath = system.data_dir + "user/quorvel.lock";
// The hub kills a run after 20 seconds: a lock older than that was left by a killed run.
var lockStale = 20;  // seconds
var lockWait = 15000;  // milliseconds
// Synchronet's lock of the mail base, which new_user takes for a moment: one older than this was
// left by a killed run, and would hold new_user for half a minute.
var mailLockPath = system.data_dir + "mail.lock";
var mailLockStale = 10;  // seconds
// An account made within this many seconds after its mark is the one the mark announced.
var markSpan = 60;
// Synchronet's exemptions for the hub's accounts: unlimited logons per day, unlimited time online,
// never deleted for inactivity.
var exemptions = UFLAG_L | UFLAG_T | UFLAG_P;

// What the run writes, new_user included: [folder, file, made and removed by every run].
var accountFiles = @ACCOUNT_FILES@;

function folderPath(key) {
	if (key === "data")
		return system.data_dir;
	if (key === "user")
		return system.data_dir + "user/";
	if (key === "ctrl")
		return system.ctrl_dir;
	return system.node_dir;
}

// Whether files can be made and removed in folder: a file of its own is made and removed again.
// Opened as shareable, so that Synchronet tries once: otherwise it retries a file it may not open
// for half a minute.
function folderWritable(folder) {
	var probe = folder + "quorvel." + random(1000000000) + ".probe";
	var f = new File(probe);
	if (!f.open("w", true))
		return false;
	f.close();
	return file_remove(probe);
}

// Whether an existing file can be written: opened for reading and writing, and left as it was.
function fileWritable(path) {
	var f = new File(path);
	if (!f.open("r+", true))
		return false;
	f.close();
	return true;
}

// The first file or folder of the list (of the user base's alone, when userOnly) that this run
// cannot write, or "". Synchronet retries a file it cannot write for half a minute or more, and
// the account would be left half made.
function unwritable(userOnly) {
	var folders = {};
	for (var i = 0; i < accountFiles.length; i++) {
		if (userOnly && accountFiles[i][0] !== "user")
			continue;
		var folder = folderPath(accountFiles[i][0]);
		var path = folder + accountFiles[i][1];
		if (!accountFiles[i][2] && file_exists(path)) {
			if (!fileWritable(path))
				return path;
			continue;
		}
		if (folders[folder] === undefined)
			folders[folder] = folderWritable(folder);
		if (!folders[folder])
			return folder;
	}
	return "";
}

function ledgerLine(user) {
	return user.number + "\t" + alias.toUpperCase() + "\t" + user.stats.firston_date;
}

// The line that earlier versions wrote for this account, without its creation time.
function oldLedgerLine(user) {
	return user.number + "\t" + alias.toUpperCase() + "\tundefined";
}

function isMark(line) {
	return line.indexOf("mark\t" + alias.toUpperCase() + "\t") === 0;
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

// Whether a mark of this alias announced the account: made at most markSpan seconds after it.
function marked(user) {
	var lines = ledgerLines();
	var made = Number(user.stats.firston_date);
	for (var i = 0; i < lines.length; i++) {
		if (!isMark(lines[i]))
			continue;
		var began = Number(lines[i].split("\t")[2]);
		if (made >= began - 1 && made <= began + markSpan)
			return true;
	}
	return false;
}

// Writes the ledger whole: a temporary file renamed over it (under the lock).
function writeLedger(lines) {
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

// Writes the account's line: an old line of it rewritten with its creation time, or a new line,
// and the alias's marks taken out.
function settleLedger(user) {
	var lines = ledgerLines();
	var old = oldLedgerLine(user);
	var want = ledgerLine(user);
	var out = [];
	var found = false;
	var changed = false;
	for (var i = 0; i < lines.length; i++) {
		if (isMark(lines[i])) {
			changed = true;
			continue;
		}
		if (lines[i] === old || lines[i] === want) {
			if (lines[i] === old || found)
				changed = true;
			if (!found)
				out.push(want);
			found = true;
			continue;
		}
		out.push(lines[i]);
	}
	if (!found) {
		out.push(want);
		changed = true;
	}
	return !changed || writeLedger(out);
}

// Notes in the ledger, before new_user, that an account of the alias is being made: a run killed
// before the account has its password leaves the mark, by which the next run knows the account.
function markLedger() {
	var f = new File(ledgerPath);
	if (!f.open("a"))
		return false;
	f.writeln("mark\t" + alias.toUpperCase() + "\t" + time());
	f.close();
	return true;
}

function unmarkLedger() {
	var lines = ledgerLines();
	var out = [];
	for (var i = 0; i < lines.length; i++) {
		if (!isMark(lines[i]))
			out.push(lines[i]);
	}
	if (out.length !== lines.length)
		writeLedger(out);
}

// Synchronet may keep passwords upper-cased: one that differs only so is already the hub's.
function isHubPassword(stored) {
	return stored === password || String(stored).toUpperCase() === password.toUpperCase();
}

// An account that a run killed after new_user left: no password, and never logged on, or
// announced by its mark.
function halfMade(user) {
	if (String(user.security.password) !== "")
		return false;
	return Number(user.stats.total_logons) === 0 || marked(user);
}

// A mail-base lock that a killed run left behind; a live one goes within a moment.
function clearMailLock() {
	for (;;) {
		if (!file_exists(mailLockPath))
			return;
		var age = time() - file_date(mailLockPath);
		if (age >= mailLockStale) {
			file_remove(mailLockPath);
			return;
		}
		mswait(200);
	}
}

// Gives a new account, or a half-made one, what the hub's accounts have.
function fillIn(user) {
	user.name = alias;
	user.handle = alias.substr(0, 8);
	user.comment = comment;
	user.settings |= USER_ANSI | USER_COLOR;
}

// The password and the exemptions, brought in line.
function align(user) {
	if (!isHubPassword(user.security.password))
		user.security.password = password;
	if ((user.security.exemptions & exemptions) !== exemptions)
		user.security.exemptions |= exemptions;
}

function ensure() {
	// false: the alias "Sysop" names the sysop's account only when an account is called so.
	var number = system.matchuser(alias, false);
	var user;
	if (!number) {
		var cannot = unwritable(false);
		if (cannot !== "")
			return "ERR cannot write " + cannot;
		if (!markLedger())
			return "ERR cannot write " + ledgerPath;
		clearMailLock();
		// new_user throws when Synchronet refuses the alias (a name it cannot take, one in name.can).
		try {
			user = system.new_user(alias);
		} catch (e) {
			unmarkLedger();
			return "ERR refused: " + (e && e.message !== undefined ? e.message : e);
		}
		if (typeof user === "number") {
			unmarkLedger();
			return "ERR new_user failed: " + user;
		}
		fillIn(user);
		align(user);
		if (!settleLedger(user))
			return "ERR cannot write " + ledgerPath;
		return "OK " + user.number;
	}
	user = new User(number);
	if (!inLedger(user)) {
		if (halfMade(user))
			fillIn(user);
		else if (!isHubPassword(user.security.password))
			return "ERR taken: " + alias + " is an account that Quorvel did not make";
		if (!settleLedger(user))
			return "ERR cannot write " + ledgerPath;
	}
	align(user);
	return "OK " + user.number;
}

// The lock is made in the user base: a run that cannot write there would only wait for it.
var cannotLock = unwritable(true);
if (cannotLock !== "") {
	writeln("ERR cannot write " + cannotLock);
	exit(1);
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

}  // namespace

std::string mkuserScript() {
  std::string text(kScript);
  constexpr std::string_view slot = "@ACCOUNT_FILES@";
  text.replace(text.find(slot), slot.size(), accountFilesScript());
  return text;
}

}  // namespace hub::session
