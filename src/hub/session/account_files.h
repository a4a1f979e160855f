// What the account program writes on Synchronet: the files that mkuser.js and Synchronet's own
// system.new_user open for writing, and the folders they make files in, as seen on Synchronet 3.22a
// (files Synchronet cannot write are retried for half a minute each, so a run that meets one never
// ends in time). mkuser.js tests them before it makes an account, and check tests them as the
// hub's user: both read this one list.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace hub::session {

/// The Synchronet folders the account program writes in.
enum class SynchronetFolder {
  data,  ///< the data folder ([dir] data= of main.ini, data/)
  user,  ///< its user base, data/user/
  ctrl,  ///< the control folder, ctrl/
  node,  ///< the folder of the node jsexec runs as, the first of main.ini's [node_dir] (node1/)
};

/// One file of the list.
struct AccountFile {
  SynchronetFolder folder;
  std::string_view name;
  /// Made and removed again by every run (a lock, a temporary file): its folder must be writable.
  /// Otherwise the file is kept: it must be writable where it exists, and its folder where it does
  /// not yet (the run makes it).
  bool passing;
};

/// The whole list.
std::span<const AccountFile> accountFiles();

/// The folder's name in the script's list: "data", "user", "ctrl" or "node".
std::string_view folderName(SynchronetFolder folder);

/// The list as a JavaScript array literal of [folder, name, passing] entries, the folder one of
/// "data", "user", "ctrl" and "node".
std::string accountFilesScript();

}  // namespace hub::session
