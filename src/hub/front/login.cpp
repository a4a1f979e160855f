// The login of member BBSes: the password check of every SSH login, the SSH server's settings, and
// the known addresses of member BBSes kept across a restart.
#include <chrono>
#include <cstdlib>

#include "src/base/bcrypt.h"
#include "src/base/log.h"
#include "src/base/quote.h"
#include "src/base/version.h"
#include "src/hub/front/serve.h"
#include "src/os/os.h"

namespace hub::front {

ssh::ServerSettings sshSettings(const store::Store& store, const session::Timing& timing) {
  ssh::ServerSettings s;
  s.hostKeyPath = store.path(store::kHostKeyFile);
  s.version = std::string("Quorvel_") + base::kVersion;
  s.maxAuthAttempts = 3;
  s.handshakeTimeout = timing.handshake;
  s.maxUnstartedChannels = kMaxUnstartedChannels;
  // A player's terminal that takes nothing of the hub's output for as long as a door BBS may take
  // none of the player's keys has stopped reading: its session ends.
  s.channelWriteLimit = timing.doorWrite;
  return s;
}

base::Result<std::string> checkPassword(session::server& srv, const std::string& user, const std::string& password,
                                        const std::string& remoteAddress, std::string* passwordHash, bool* refused) {
  if (refused != nullptr) *refused = false;
  // hub.json afresh for every attempt: BBSes added, disabled or given a new password count at once.
  base::Result<store::Hub> hub = srv.store.LoadHub();
  if (!hub.ok()) return hub.error();
  const store::BBS* bbs = hub->FindBBSByUser(user);
  if (bbs != nullptr && bbs->Enabled && base::bcryptMatches(bbs->PasswordHash, password)) {
    if (passwordHash != nullptr) *passwordHash = bbs->PasswordHash;
    return bbs->Tag;
  }
  // No such user, a disabled BBS and a wrong password look alike from outside.
  if (refused != nullptr) *refused = true;
  base::log("Login refused for {} from {}", base::quote(user), remoteAddress);
  return base::Error("refused");
}

void loadKnownAddresses(const store::Store& store, sourcePenalties& penalties) {
  base::Result<std::string> text = os::readFile(store.path(kKnownAddressesFile));
  if (!text.ok()) return;  // none yet, or unreadable: the addresses are learnt again at the logins
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    start = end + 1;
    size_t tab1 = line.find('\t');
    size_t tab2 = tab1 == std::string::npos ? std::string::npos : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) continue;
    char* stop = nullptr;
    long long secs = std::strtoll(line.c_str() + tab2 + 1, &stop, 10);
    if (stop == line.c_str() + tab2 + 1) continue;
    penalties.remember(line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1),
                       std::chrono::system_clock::time_point(std::chrono::seconds(secs)));
  }
}

base::Error saveKnownAddresses(const store::Store& store, const sourcePenalties& penalties) {
  std::string text;
  for (const auto& [address, rest] : penalties.knownAddresses()) text += address + "\t" + rest + "\n";
  return store::replaceHubFile(store.path(kKnownAddressesFile), text);
}

}  // namespace hub::front
