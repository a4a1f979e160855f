// The hub folder as a small database: hub.json and players.json, changed only in transactions
// under one exclusive lock on ".lock", written by atomic replacement; plus the host key text and
// random passwords. Every call reads the files afresh (hub.json is decoded again only when its bytes
// changed). Changes to players.json that threads of one
// process ask for at once are applied in turn to one reading of the file and written together
// (copies of a Store share that queue). The players map that the last transaction read or wrote is
// kept with the exact bytes it came from: the next transaction still reads the whole file, and
// decodes it again only when its bytes differ, so any change by another process or by hand is
// seen as before, while a large players.json is not decoded for every admission. A batch of
// changes that each name their player (UpdatePlayer) writes those players afresh and copies the
// rest of the text.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/hub/store/records.h"

namespace hub::store {
namespace platform {
class HeldFile;
}

/// The host key file's name in the hub folder.
inline constexpr std::string_view kHostKeyFile = "host_ed25519";

class Store {
 public:
  explicit Store(std::string dir);

  std::string Dir;  ///< the hub folder, as given

  // Reading: each call reads its file afresh (the host key file is made once, when missing).

  /// hub.json over the defaults; "<path> not found - run 'quorvel init' first" when missing. No lock.
  /// The file is read whole every time; it is decoded again only when its bytes differ from those
  /// this process (any copy of the Store) decoded last. *reading, when given, gets the number of
  /// that decoding: it differs from the one before exactly when hub.json's bytes changed.
  base::Result<Hub> LoadHub(uint64_t* reading = nullptr) const;
  /// players.json under the lock; a missing file is an empty map.
  base::Result<Players> LoadPlayers() const;
  /// The player under key as players.json stood at this process's last transaction on it (read
  /// under the lock when there was none yet): it may be out of date, so it is only for work that a
  /// transaction checks again. None when there is no such player; an error when the file can't be
  /// read.
  base::Result<std::optional<Player>> PeekPlayer(const std::string& key) const;
  /// The text of the host key file "host_ed25519". When it is missing, generate makes the text and
  /// the file is created with it (mode 0600), whole or not at all; if another thread or process
  /// created it meanwhile, the file's text is the one returned, so all callers agree on one key.
  /// generate's error is returned as it is. The store does not look into the text.
  base::Result<std::string> HostKeyText(const std::function<base::Result<std::string>()>& generate) const;

  // Changing: transactions under the folder's lock.

  /// Lock, load hub.json, apply change, write it back unless change failed.
  base::Error UpdateHub(const std::function<base::Error(Hub&)>& change) const;
  /// Lock, load players.json, apply change, write it back unless change failed. Changes that other
  /// threads of this process ask for meanwhile are applied after it, in the order asked, to the same
  /// reading, and written with it once; a change that fails (and so must leave players as it found
  /// them) is left out. Each caller gets its own change's error, or the write's.
  base::Error UpdatePlayers(const std::function<base::Error(Players&)>& change) const;
  /// As UpdatePlayers, for a change that touches no entry but the one under key (it may add or
  /// change that one, and look at the others): the writing then encodes only the entries that
  /// the batch's changes named, and copies the rest of the file's text.
  base::Error UpdatePlayer(const std::string& key, const std::function<base::Error(Players&)>& change) const;

  // The helpers the operations are made of: the folder's paths, random texts, whole-file writes.

  /// The folder joined with name.
  std::string path(std::string_view name) const;

  /// n characters drawn uniformly from "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789".
  static std::string randomString(size_t n);
  /// Writes value as the JSON file at path by atomic replacement (temporary file, flush, rename).
  static base::Error writeJSON(const std::string& path, const Hub& value);
  static base::Error writeJSON(const std::string& path, const Players& value);

 private:
  struct PlayerChanges;
  struct PlayerChange;
  struct PlayersCache;
  struct HubCache;

  base::Error lock(const std::function<base::Error()>& fn) const;
  base::Error queuePlayerChange(const std::function<base::Error(Players&)>& change, const std::string* key) const;
  base::Result<Players> loadPlayers() const;
  /// Applies and writes the batch; gives the replaced file, held, for the caller to let go once
  /// the batch is answered.
  std::unique_ptr<platform::HeldFile> applyPlayerChanges(const std::vector<PlayerChange*>& batch) const;

  std::shared_ptr<PlayerChanges> changes_;  ///< players.json changes waiting for the writer
  std::shared_ptr<PlayersCache> cache_;     ///< the last reading or writing of players.json
  std::shared_ptr<HubCache> hubCache_;      ///< the last decoding of hub.json
};

/// Replaces the hub folder's file at path with data, so that a reader or a power cut sees either
/// the old or the new content in full: writes path + ".tmp" (mode 0600, truncated), flushes it to
/// the disk, renames it over path and flushes the folder (os::replaceFile). On an error path keeps
/// its former content; a failed rename names both its ends.
base::Error replaceHubFile(const std::string& path, std::string_view data);

}  // namespace hub::store
