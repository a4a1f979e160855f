// A stand-in for Synchronet's jsexec that runs the hub's real mkuser.js under Node.js over a
// Synchronet-like user base kept in a file, agreeing with Synchronet 3.22a where the tests meet it:
// names matched without regard to case ("Sysop" names account 1 unless matchuser is told not to),
// aliases cut to 25 characters, passwords kept upper-cased and cut to 40, the creation time in
// stats.firston_date, new users whose alias name.can refuses ("sysop" anywhere, "root", "admin",
// all digits) or an existing name refused with Synchronet's own error, and the few global functions
// the script uses (readln, writeln, exit, file_mutex, file_remove, file_rename, file_exists,
// file_date, mswait, time, random, File, system.data_dir, ctrl_dir, node_dir, matchuser, new_user,
// User with its exemptions and total_logons). The user base and the script's files
// live in folder/data/user, as in Synchronet's layout beside folder/ctrl. A test program only: the
// real Synchronet is the tests' door BBS where it can show the fault (real_synchronet.h); this one
// stays for what the real one cannot be made to do (a slow or failing new_user) and for speed.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

class SynchronetDouble {
 public:
  /// One account of the user base.
  struct User {
    int number = 0;
    std::string alias, name, handle, comment, password;
    int64_t settings = 0;
    int64_t firston = 0;
    int64_t exemptions = 0;
  };

  /// Writes the stand-in jsexec and its harness into folder (a TempDir that outlives the double)
  /// and an empty user base.
  explicit SynchronetDouble(const std::string& folder);
  SynchronetDouble(const SynchronetDouble&) = delete;
  SynchronetDouble& operator=(const SynchronetDouble&) = delete;

  /// The stand-in jsexec: "-c <ctrl> -n <script> args..." with the script's standard input.
  const std::string& jsexec() const { return jsexec_; }
  /// The control folder to give it (the settings' sbbs_ctrl).
  std::string ctrl() const { return folder_ + "/ctrl"; }
  /// Where the user base and the script's ledger and lock live (Synchronet's data/user).
  std::string userFolder() const { return folder_ + "/data/user"; }

  /// Adds an account that the hub did not make (a local user, or one the sysop made by hand); its
  /// password is kept upper-cased as Synchronet keeps it; logons is its stats.total_logons.
  /// Returns its number.
  int addUser(const std::string& alias, const std::string& password, int64_t firston = 1000, int logons = 0);
  /// Every account, by number.
  std::vector<User> users() const;
  /// The accounts whose alias equals alias without regard to case.
  std::vector<User> usersNamed(const std::string& alias) const;
  /// The script's ledger of the accounts it made (empty when there is none).
  std::string ledger() const;

  /// new_user waits this long between its name check and the new record (a window for two runs).
  void setNewUserDelay(std::chrono::milliseconds delay);
  /// new_user returns this error number (0: it works again).
  void setNewUserError(int code);

 private:
  void writeConfig();

  std::string folder_;
  std::string jsexec_;
  int64_t delayMs_ = 0;
  int newUserError_ = 0;
};

}  // namespace test_support
