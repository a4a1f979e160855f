#include "src/hub/store/store.h"

#include <fmt/format.h>

#include "src/hub/store/json_format.h"
#include "src/hub/store/platform.h"
#include "src/os/os.h"

namespace hub {
namespace {

constexpr std::string_view kHubFile = "hub.json";
constexpr std::string_view kPlayersFile = "players.json";
constexpr std::string_view kLockFile = ".lock";
constexpr std::string_view kHostKeyFile = "host_ed25519";
constexpr std::string_view kHostKeyComment = "quorvel host key";
constexpr std::string_view kAlphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Reads the JSON file at path over value; keys present replace what value held. *missing is set
// when the file does not exist. A decoding error names the file.
template <class T>
base::Error readJSON(const std::string& path, T& value, base::Error (*decode)(std::string_view, T&), bool* missing) {
  base::Result<std::string> text = os::readFile(path, missing);
  if (!text.ok()) return text.error();
  if (base::Error err = decode(*text, value)) return err.wrap(path + ": ");
  return {};
}

}  // namespace

std::string Store::path(std::string_view name) const { return platform::joinPath(Dir, name); }

base::Error Store::lock(const std::function<base::Error()>& fn) const {
  // The lock is not re-entrant: a change that took it again would wait for itself forever, so such
  // a call is refused instead. (Another thread of this process simply waits, as it should.)
  thread_local bool held = false;
  if (held) return base::Error("the store's lock is already held by this task");
  return platform::withLock(path(kLockFile), [&]() -> base::Error {
    held = true;
    base::Error err = fn();
    held = false;
    return err;
  });
}

base::Result<Hub> Store::LoadHub() const {
  Hub hub = defaultHub();
  std::string file = path(kHubFile);
  bool missing = false;
  if (base::Error err = readJSON(file, hub, decodeHub, &missing)) {
    if (missing) return base::Error(fmt::format("{} not found - run 'quorvel init' first", file));
    return err;
  }
  return hub;
}

base::Error Store::UpdateHub(const std::function<base::Error(Hub&)>& change) const {
  return lock([&]() -> base::Error {
    base::Result<Hub> hub = LoadHub();
    if (!hub.ok()) return hub.error();
    if (base::Error err = change(*hub)) return err;
    return writeJSON(path(kHubFile), *hub);
  });
}

base::Result<Players> Store::loadPlayers() const {
  Players players;
  bool missing = false;
  if (base::Error err = readJSON(path(kPlayersFile), players, decodePlayers, &missing)) {
    if (missing) return Players{};
    return err;
  }
  return players;
}

base::Result<Players> Store::LoadPlayers() const {
  base::Result<Players> result = base::Error("players.json was not read");
  base::Error err = lock([&]() -> base::Error {
    result = loadPlayers();
    return base::Error();
  });
  if (err) return err;
  return result;
}

base::Error Store::UpdatePlayers(const std::function<base::Error(Players&)>& change) const {
  return lock([&]() -> base::Error {
    base::Result<Players> players = loadPlayers();
    if (!players.ok()) return players.error();
    if (base::Error err = change(*players)) return err;
    return writeJSON(path(kPlayersFile), *players);
  });
}

base::Result<ssh::Key> Store::hostKey() const {
  std::string file = path(kHostKeyFile);
  bool missing = false;
  base::Result<std::string> text = os::readFile(file, &missing);
  if (!text.ok() && missing) {
    base::Result<std::string> generated = ssh::Key::generateEd25519(kHostKeyComment);
    if (!generated.ok()) return generated.error();
    bool existed = false;
    if (base::Error err = platform::createFileOnce(file, *generated, &existed)) return err;
    // Another process may have made the key first; then its key is the one to use.
    text = existed ? os::readFile(file, &missing) : std::move(generated);
  }
  if (!text.ok()) return text.error();
  base::Result<ssh::Key> key = ssh::Key::parsePrivate(*text);
  if (!key.ok()) return key.error().wrap(file + ": ");
  return key;
}

std::string Store::fingerprint(const ssh::Key& key) { return key.fingerprint(); }

std::string Store::randomString(size_t n) {
  // A byte below 228 (= 4 * 57) picks a character without bias; larger bytes are drawn again.
  constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
  std::string out;
  out.reserve(n);
  unsigned char buf[64];
  while (out.size() < n) {
    platform::randomBytes(buf, sizeof buf);
    for (unsigned char b : buf) {
      if (b >= kLimit) continue;
      out += kAlphabet[b % kAlphabet.size()];
      if (out.size() == n) break;
    }
  }
  return out;
}

base::Error Store::writeJSON(const std::string& path, const Hub& value) {
  return platform::replaceFile(path, encodeHub(value));
}

base::Error Store::writeJSON(const std::string& path, const Players& value) {
  return platform::replaceFile(path, encodePlayers(value));
}

}  // namespace hub
