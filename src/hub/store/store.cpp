#include "src/hub/store/store.h"

#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "src/hub/store/json_format.h"
#include "src/hub/store/platform.h"
#include "src/os/heap_reserve.h"
#include "src/os/os.h"

namespace hub::store {
namespace {

constexpr std::string_view kHubFile = "hub.json";
constexpr std::string_view kPlayersFile = "players.json";
constexpr std::string_view kLockFile = ".lock";
constexpr std::string_view kAlphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Decodes players.json's text over players, with room on the heap asked for at once (a player's
// record in memory is about twice its text); a decoding error names the file.
base::Error decodePlayersFile(std::string_view text, const std::string& file, Players& players) {
  os::HeapReserve room(text.size() * 3);
  if (base::Error err = decodePlayers(text, players)) return err.wrap(file + ": ");
  return base::Error();
}

// The lock is not re-entrant: a change that took it again would wait for itself forever, so such
// a call is refused instead. (Another thread of this process simply waits, as it should.)
thread_local bool lockHeld = false;
const base::Error kLockHeld("the store's lock is already held by this task");

}  // namespace

// One caller's change to players.json and, once written, what came of it.
struct Store::PlayerChange {
  const std::function<base::Error(Players&)>* change;
  const std::string* key;  // the one entry it touches (UpdatePlayer), or null: any
  base::Error result;
  bool done = false;
};

// The changes that wait while one thread of the process writes; that thread's successor takes
// them all as its batch.
struct Store::PlayerChanges {
  std::mutex mu;
  std::condition_variable written;   // a batch was written
  std::vector<PlayerChange*> waiting;  // guarded by mu
  bool writing = false;              // a thread is applying and writing a batch; guarded by mu
};

// players.json as this process last read or wrote it, and its decoding. A transaction takes the map
// out while it works (Taken) and puts back what it wrote; PeekPlayer waits for that rather than
// decode the file a second time.
struct Store::PlayersCache {
  enum class State { Empty, Valid, Taken };

  std::mutex mu;
  std::condition_variable changed;  // state or loading changed
  State state = State::Empty;       // guarded by mu
  bool loading = false;             // a PeekPlayer is reading the file to fill it; guarded by mu
  std::string bytes;                // the file's exact bytes; guarded by mu while not Taken
  Players players;                  // their decoding; likewise
  PlayersLayout layout;             // where each player's entry lies in bytes, when layoutKnown
  bool layoutKnown = false;         // bytes are the writer's, with the layout it noted
  // The memory of the text before, which the next writing fills again: a large players.json made
  // in fresh memory for every batch costs more in the system's page faults than in the writing.
  std::string spareBytes;           // likewise
};

// hub.json as this process last decoded it, and the bytes it came from: every session reads it at
// its admission and at each pass of its menu, and every BBS login at its attempt, and with many
// BBSes and doors decoding it is most of that.
struct Store::HubCache {
  std::shared_mutex mu;
  std::string bytes;  // none yet while empty; guarded by mu
  Hub hub;            // their decoding over the defaults; guarded by mu
  uint64_t reading = 0;  // raised with every new decoding; guarded by mu
};

Store::Store(std::string dir)
    : Dir(std::move(dir)),
      changes_(std::make_shared<PlayerChanges>()),
      cache_(std::make_shared<PlayersCache>()),
      hubCache_(std::make_shared<HubCache>()) {}

std::string Store::path(std::string_view name) const { return platform::joinPath(Dir, name); }

base::Error Store::lock(const std::function<base::Error()>& fn) const {
  if (lockHeld) return kLockHeld;
  return platform::withLock(path(kLockFile), [&]() -> base::Error {
    lockHeld = true;
    base::Error err = fn();
    lockHeld = false;
    return err;
  });
}

base::Result<Hub> Store::LoadHub(uint64_t* reading) const {
  std::string file = path(kHubFile);
  HubCache& cache = *hubCache_;
  {
    // The very bytes decoded last time: their decoding is the hub. Anything else (a change, an
    // error) is read and decoded as the first time.
    std::shared_lock lk(cache.mu);
    if (!cache.bytes.empty()) {
      base::Result<bool> holds = os::fileHolds(file, cache.bytes);
      if (holds.ok() && *holds) {
        if (reading != nullptr) *reading = cache.reading;
        return cache.hub;
      }
    }
  }
  Hub hub = defaultHub();
  bool missing = false;
  base::Result<std::string> text = os::readFile(file, &missing);
  if (!text.ok()) {
    if (missing) return base::Error(fmt::format("{} not found - run 'quorvel init' first", file));
    return text.error();
  }
  if (base::Error err = decodeHub(*text, hub)) return err.wrap(file + ": ");
  std::unique_lock lk(cache.mu);
  cache.bytes = std::move(*text);
  cache.hub = hub;
  ++cache.reading;
  if (reading != nullptr) *reading = cache.reading;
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
  std::string file = path(kPlayersFile);
  base::Result<std::string> text = os::readFile(file, &missing);
  if (!text.ok()) {
    if (missing) return Players{};
    return text.error();
  }
  if (base::Error err = decodePlayersFile(*text, file, players)) return err;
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
  return queuePlayerChange(change, nullptr);
}

base::Error Store::UpdatePlayer(const std::string& key, const std::function<base::Error(Players&)>& change) const {
  return queuePlayerChange(change, &key);
}

base::Error Store::queuePlayerChange(const std::function<base::Error(Players&)>& change, const std::string* key) const {
  if (lockHeld) return kLockHeld;  // from inside a change: it would wait for its own batch
  PlayerChanges& q = *changes_;
  PlayerChange mine{&change, key, base::Error(), false};
  std::unique_ptr<platform::HeldFile> replaced;
  std::unique_lock lk(q.mu);
  q.waiting.push_back(&mine);
  while (!mine.done) {
    if (q.writing) {
      q.written.wait(lk);
      continue;
    }
    // Everything that waits now (this change among it) is one batch, written by this thread.
    std::vector<PlayerChange*> batch;
    batch.swap(q.waiting);
    q.writing = true;
    lk.unlock();
    replaced = applyPlayerChanges(batch);
    lk.lock();
    for (PlayerChange* c : batch) c->done = true;
    q.writing = false;
    q.written.notify_all();
  }
  // The file this batch replaced goes now, while the others of the batch go on and the next batch
  // may already be writing.
  lk.unlock();
  replaced.reset();
  return mine.result;
}

std::unique_ptr<platform::HeldFile> Store::applyPlayerChanges(const std::vector<PlayerChange*>& batch) const {
  PlayersCache& cache = *cache_;
  // What the batch takes from the cache and puts back on every way out: the bytes it read or wrote
  // with their decoding (and, for bytes that the writer made, where each entry lies), or nothing
  // when it could not be sure of them; and the memory for the next writing.
  struct Taken {
    PlayersCache& cache;
    std::string bytes;
    Players players;
    PlayersLayout layout;
    bool layoutKnown = false;
    std::string spareBytes;
    bool keep = false;

    explicit Taken(PlayersCache& c) : cache(c) {
      std::lock_guard lk(cache.mu);
      if (cache.state == PlayersCache::State::Valid) {
        bytes = std::move(cache.bytes);
        players = std::move(cache.players);
        layout = std::move(cache.layout);
        layoutKnown = cache.layoutKnown;
      }
      spareBytes = std::move(cache.spareBytes);
      cache.bytes.clear();
      cache.players.clear();
      cache.layout = PlayersLayout();
      cache.state = PlayersCache::State::Taken;
    }
    ~Taken() {
      std::lock_guard lk(cache.mu);
      if (keep) {
        cache.bytes = std::move(bytes);
        cache.players = std::move(players);
        cache.layout = std::move(layout);
        cache.layoutKnown = layoutKnown;
        cache.state = PlayersCache::State::Valid;
      } else {
        cache.state = PlayersCache::State::Empty;
      }
      cache.spareBytes = std::move(spareBytes);
      cache.changed.notify_all();
    }
    // Nothing kept of the last reading; its memory is the next writing's.
    void forget() {
      if (bytes.capacity() > spareBytes.capacity()) bytes.swap(spareBytes);
      bytes.clear();
      players.clear();
      layout = PlayersLayout();
      layoutKnown = false;
    }
  } taken(cache);
  std::unique_ptr<platform::HeldFile> replaced;

  base::Error err = lock([&]() -> base::Error {
    std::string file = path(kPlayersFile);
    bool missing = false;
    // The very bytes that were decoded or written last time: their decoding is the map. Compared
    // as they are read, so that an unchanged file costs a read and no copy.
    bool same = false;
    if (!taken.bytes.empty()) {
      base::Result<bool> holds = os::fileHolds(file, taken.bytes, &missing);
      if (!holds.ok() && !missing) return holds.error();
      same = holds.ok() && *holds;
    }
    if (!same) {
      taken.forget();
      base::Result<std::string> text = os::readFile(file, &missing);
      if (!text.ok() && !missing) return text.error();
      if (!missing) {
        if (base::Error decodeErr = decodePlayersFile(*text, file, taken.players)) return decodeErr;
        taken.bytes = std::move(*text);
      }
    }

    // When every change names the one entry it touches, and the text's entries are known, only
    // those entries are written afresh; the rest of the text is copied.
    std::map<std::string, bool> touched;  // each named key, and whether it had an entry before
    bool onlyTouched = taken.layoutKnown;
    for (PlayerChange* c : batch) {
      if (c->key == nullptr) {
        onlyTouched = false;
        break;
      }
      touched.emplace(*c->key, taken.players.count(*c->key) > 0);
    }

    std::vector<PlayerChange*> applied;
    for (PlayerChange* c : batch) {
      c->result = (*c->change)(taken.players);
      if (!c->result) applied.push_back(c);
    }
    if (applied.empty()) {
      taken.keep = !missing;
      return base::Error();
    }
    std::string& out = taken.spareBytes;
    taken.layoutKnown = false;  // the layout follows out from here
    if (!onlyTouched || !encodePlayersOver(taken.players, taken.bytes, taken.layout, touched, out)) {
      encodePlayers(taken.players, out, &taken.layout);
    }
    replaced = platform::holdFile(file);
    if (base::Error written = replaceHubFile(file, out)) {
      for (PlayerChange* c : applied) c->result = written;
      return base::Error();
    }
    // The text written is the cache's now; the one before is the next writing's memory.
    taken.bytes.swap(out);
    taken.layoutKnown = true;
    taken.keep = true;
    return base::Error();
  });
  if (err) {
    for (PlayerChange* c : batch) c->result = err;
  }
  return replaced;
}

base::Result<std::optional<Player>> Store::PeekPlayer(const std::string& key) const {
  PlayersCache& cache = *cache_;
  auto find = [&key](const Players& players) -> std::optional<Player> {
    auto it = players.find(key);
    if (it == players.end()) return std::nullopt;
    return it->second;
  };
  std::unique_lock lk(cache.mu);
  for (;;) {
    if (cache.state == PlayersCache::State::Valid) return find(cache.players);
    if (cache.state == PlayersCache::State::Empty && !cache.loading) break;
    cache.changed.wait(lk);  // a transaction or another reader will fill it
  }
  cache.loading = true;
  lk.unlock();

  std::string bytes;
  Players players;
  bool missing = false;
  base::Error err = lock([&]() -> base::Error {
    std::string file = path(kPlayersFile);
    base::Result<std::string> text = os::readFile(file, &missing);
    if (!text.ok()) return missing ? base::Error() : text.error();
    if (base::Error decodeErr = decodePlayersFile(*text, file, players)) return decodeErr;
    bytes = std::move(*text);
    return base::Error();
  });
  std::optional<Player> found = find(players);

  lk.lock();
  cache.loading = false;
  if (!err && !missing && cache.state == PlayersCache::State::Empty) {
    cache.bytes = std::move(bytes);
    cache.players = std::move(players);
    cache.layout = PlayersLayout();
    cache.layoutKnown = false;
    cache.state = PlayersCache::State::Valid;
  }
  cache.changed.notify_all();
  if (err) return err;
  return found;
}

base::Result<std::string> Store::HostKeyText(const std::function<base::Result<std::string>()>& generate) const {
  std::string file = path(kHostKeyFile);
  bool missing = false;
  base::Result<std::string> text = os::readFile(file, &missing);
  if (!text.ok() && missing) {
    base::Result<std::string> generated = generate();
    if (!generated.ok()) return generated.error();
    bool existed = false;
    if (base::Error err = platform::createFileOnce(file, *generated, &existed)) return err;
    // Another process may have made the key first; then its key is the one to use.
    text = existed ? os::readFile(file, &missing) : std::move(generated);
  }
  return text;
}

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

base::Error replaceHubFile(const std::string& path, std::string_view data) {
  // Created with mode 0600 (a .tmp left behind keeps the mode it had), and the folder flushed after
  // the rename, so that a power cut keeps what a transaction wrote. A .tmp that cannot be opened is
  // left as it is.
  os::FileFailure failed;
  base::Error err = os::replaceFile(
      path, data, {.mode = 0600, .setMode = false, .syncFolder = true, .removeUnopened = false}, &failed);
  if (err && failed.step == "rename") {
    return base::Error(fmt::format("rename {}.tmp {}: {}", path, path, os::errorText(failed.code)));
  }
  return err;
}

base::Error Store::writeJSON(const std::string& path, const Hub& value) {
  return replaceHubFile(path, encodeHub(value));
}

base::Error Store::writeJSON(const std::string& path, const Players& value) {
  return replaceHubFile(path, encodePlayers(value));
}

}  // namespace hub::store
