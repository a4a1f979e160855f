#include "src/hub/session/remote_password.h"

#include "src/base/bcrypt.h"

namespace hub {

void RemotePassword::prepare(const Store& store, const std::string& key) {
  base::Result<std::optional<Player>> player = store.PeekPlayer(key);
  if (!player.ok()) return;
  if (*player && !(*player)->RemotePWHash.empty()) {
    checkedHash_ = (*player)->RemotePWHash;
    matches_ = base::bcryptMatches(*checkedHash_, password_);
  } else if (!password_.empty()) {
    hash_ = base::bcryptHash(password_);
  }
}

bool RemotePassword::matches(const std::string& hash) const {
  if (checkedHash_ && *checkedHash_ == hash) return matches_;
  return base::bcryptMatches(hash, password_);
}

base::Result<std::string> RemotePassword::hash() const { return hash_ ? *hash_ : base::bcryptHash(password_); }

}  // namespace hub
