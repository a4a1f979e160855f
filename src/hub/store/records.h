// The hub's records as hub.json and players.json hold them, and the few lookups on a loaded hub.
// Reading and writing the files is the Store's job (store.h); the JSON form is in json_format.h.
#pragma once

#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "src/base/letter_case.h"
#include "src/base/time.h"

namespace hub::store {

struct Settings {
  std::string HubName;         ///< "hub_name": menu title, start-up log line
  std::string Listen;          ///< "listen": the SSH listen address, read at start-up only
  std::string BackendRLogin;   ///< "backend_rlogin": the door BBS's RLogin host:port
  std::string JSExec;          ///< "jsexec": path of Synchronet's script runner
  std::string SBBSCtrl;        ///< "sbbs_ctrl": Synchronet's control folder
  std::string DoorBBS;         ///< "door_bbs" (left out when empty): "synchronet" or "kestrine"
  std::string Kestrine;        ///< "kestrine" (left out when empty): the alternative door BBS program
  std::string KestrineDir;     ///< "kestrine_dir" (left out when empty): its data folder
  int64_t MaxPerBBS = 0;       ///< "max_sessions_per_bbs": 0 or less is no limit
  std::string PublicHost;      ///< "public_host": shown in the connector settings text
  std::string PublicPort;      ///< "public_port": likewise (text, not a number)
  std::string NewUserComment;  ///< "new_user_comment": comment of new door-BBS accounts
  std::string StatusPage;      ///< "status_page" (left out when empty): the status web page's file, absolute
  std::string StatusPagePlayers;  ///< "status_page_players" (left out when empty): "names" or "count"
  /// "penalty_ipv6_prefix" (left out when empty): the bits of an IPv6 source address that its
  /// penalties for failed logins count by (16 to 128); empty is 128, one address each
  std::string PenaltyIPv6Prefix;
};

struct BBS {
  std::string Tag;           ///< "tag": 2-8 of A-Z 0-9, unique without regard to case
  std::string Name;          ///< "name"
  std::string SSHUser;       ///< "ssh_user": unique, compared exactly at login
  std::string PasswordHash;  ///< "password_hash": bcrypt of the SSH password
  bool Enabled = false;      ///< "enabled"
  std::string Contact;       ///< "contact" (left out when empty)
  std::string Notes;         ///< "notes" (left out when empty)
  base::Time Added;          ///< "added"
  base::Time LastSeen;       ///< "last_seen": zero time until the first connection; always written
};

struct Door {
  std::string Code;      ///< "code": 1-20 of a-z 0-9 _ -, unique without regard to case
  std::string Name;      ///< "name"
  std::string Xtrn;      ///< "xtrn": the door's code on the door BBS, upper case
  bool Enabled = false;  ///< "enabled"
  std::string Section{}; ///< "section" (left out when empty): the menu's section, "" for none
};

struct Player {
  std::string ID;                       ///< "id": "[TAG]Name" as first seen
  std::string Tag;                      ///< "tag"
  std::string Name;                     ///< "name"
  std::string Alias;                    ///< "alias": the door-BBS account name
  std::string BackendPass;              ///< "backend_pass": the door-BBS password
  std::string RemotePWHash;             ///< "remote_pw_hash" (left out when empty)
  base::Time FirstSeen;                 ///< "first_seen"
  base::Time LastSeen;                  ///< "last_seen"
  std::map<std::string, int64_t> Plays; ///< "plays" (left out when empty): door code -> starts
};

/// players.json: lower-cased player ID -> player, in byte order of the keys.
using Players = std::map<std::string, Player>;

struct Hub {
  store::Settings Settings;  ///< "settings"
  std::vector<BBS> BBSes;    ///< "bbses", in the order added
  std::vector<Door> Doors;   ///< "doors", in the order added

  /// First BBS whose tag equals tag without regard to case, or nullptr.
  BBS* FindBBS(const std::string& tag);
  const BBS* FindBBS(const std::string& tag) const;
  /// First BBS whose SSH user equals user exactly, or nullptr.
  BBS* FindBBSByUser(const std::string& user);
  const BBS* FindBBSByUser(const std::string& user) const;
  /// First door whose code equals code without regard to case, or nullptr.
  Door* FindDoor(const std::string& code);
  const Door* FindDoor(const std::string& code) const;
  /// The enabled doors, sorted by lower-cased name byte by byte, ties in file order.
  std::vector<Door> EnabledDoors() const;
};

/// A new hub with the default settings and no BBSes or doors.
Hub defaultHub();

/// The log line for settings whose Synchronet paths cannot name a file on this platform (a hub.json
/// made on Windows, or by an `init` from before the platform defaults), or empty when they can or
/// the door BBS is kestrine.
std::string foreignPathWarning(const Settings& settings);

/// DoorBBS, or "synchronet" when it is empty.
std::string doorBBS(const Settings& settings);

/// StatusPagePlayers, or "count" when it is empty.
std::string statusPagePlayers(const Settings& settings);

/// The three patterns of the administration commands (each matches the whole text).
const std::regex& tagPattern();       ///< ^[A-Z0-9]{2,8}$
const std::regex& doorCodePattern();  ///< ^[a-z0-9_-]{1,20}$
const std::regex& sshUserPattern();   ///< ^[a-z0-9_.-]{3,40}$

/// Tags, door codes, SSH users and player IDs are compared and stored in ASCII case: toLower and
/// toUpper change the ASCII letters only, and equalFold ignores the case of ASCII letters while every
/// other byte (UTF-8 included) must match exactly (src/base/letter_case.h).
using base::ascii::equalFold;
using base::ascii::toLower;
using base::ascii::toUpper;

}  // namespace hub::store
