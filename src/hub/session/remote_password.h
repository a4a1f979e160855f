// A player's remote password (the password on the member BBS) against the hash players.json keeps,
// with the bcrypt work done before the store's lock where it can be.
#pragma once

#include <optional>
#include <string>

#include "src/base/error.h"
#include "src/hub/store/store.h"

namespace hub::session {

// The bcrypt work of the player record change, done before the store's lock: a comparison or a
// new hash takes about 56 ms, and under the lock it would hold up every admission of the hub.
// Under the lock a comparison counts only while the stored hash is still the one it was made for
// (a `player reset` or another session may have changed it in between); otherwise it is made again
// there, so the outcome is the same as if all of it ran under the lock.
class RemotePassword {
 public:
  /// password must outlive the object.
  explicit RemotePassword(const std::string& password) : password_(password) {}

  /// Does the work that players.json, as the store last saw it, says the change will need for the
  /// player under key (the identity in lower case): look(), then work(). A file that can't be read
  /// is left to the transaction to report.
  void prepare(const store::Store& store, const std::string& key) {
    look(store, key);
    work();
  }
  /// The first half: notes what the work will be. It may wait for a players.json transaction under
  /// way, so an admission does it before it takes its turn for the bcrypt work.
  void look(const store::Store& store, const std::string& key);
  /// The second half: the bcrypt work that look() found (about 56 ms), if any.
  void work();

  /// Under the lock: whether the password matches the stored hash.
  bool matches(const std::string& hash) const;

  /// Under the lock: a hash of the password to remember.
  base::Result<std::string> hash() const;

 private:
  const std::string& password_;
  std::optional<std::string> storedHash_;   // look(): the stored hash to compare with
  bool wantHash_ = false;                   // look(): a hash to make for a player with none stored
  std::optional<std::string> checkedHash_;  // the stored hash that matches_ was worked out for
  bool matches_ = false;
  std::optional<base::Result<std::string>> hash_;  // made ahead for a player with none stored
};

}  // namespace hub::session
