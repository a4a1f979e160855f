#include "src/hub/session/remote_password.h"

#include "src/base/bcrypt.h"

namespace hub {

void RemotePassword::prepare(const Store& store, const std::string& key) {
  base::Result<Players> players = store.LoadPlayers();
  if (!players.ok()) return;
  auto it = players->find(key);
  if (it != players->end() && !it->second.RemotePWHash.empty()) {
    checkedHash_ = it->second.RemotePWHash;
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
