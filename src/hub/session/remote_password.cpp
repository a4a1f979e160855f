/*
 * Splits a password check into a store read (look) and the slow bcrypt step (work), whose result
 * matches and hash then reuse, computing it on the spot if there is none.
 */
#include "src/hub/session/remote_password.h"

#include "src/base/bcrypt.h"

namespace hub::session {

void RemotePassword::look(const store::Store& store, const std::string& key) {
  base::Result<std::optional<store::Player>> player = store.PeekPlayer(key);
  if (!player.ok()) return;
  if (*player && !(*player)->RemotePWHash.empty()) {
    storedHash_ = (*player)->RemotePWHash;
  } else {
    wantHash_ = !password_.empty();
  }
}

void RemotePassword::work() {
  if (storedHash_) {
    checkedHash_ = std::move(storedHash_);
    storedHash_.reset();
    matches_ = base::bcryptMatches(*checkedHash_, password_);
  } else if (wantHash_) {
    wantHash_ = false;
    hash_ = base::bcryptHash(password_);
  }
}

bool RemotePassword::matches(const std::string& hash) const {
  // The kept result holds only for the hash it was computed against; any other is checked anew.
  if (checkedHash_ && *checkedHash_ == hash) return matches_;
  return base::bcryptMatches(hash, password_);
}

base::Result<std::string> RemotePassword::hash() const { return hash_ ? *hash_ : base::bcryptHash(password_); }

}  // namespace hub::session
