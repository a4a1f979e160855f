#include "src/hub/session/session.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "src/base/bcrypt.h"
#include "src/base/log.h"
#include "src/base/quote.h"
#include "src/base/thread.h"
#include "src/hub/session/server.h"
#include "src/hub/session/input.h"
#include "src/hub/session/menu.h"
#include "src/hub/session/remote_password.h"
#include "src/rlogin/handshake.h"
#include "src/ssh/server.h"

namespace hub {
namespace {

constexpr size_t kMaxNameLength = 30;  // characters
constexpr size_t kMaxAliasLength = 25;  // characters
constexpr size_t kReadBufferBytes = 4096;
// The base of the aliases of the hub's own making, for a player whose own alias the door BBS
// refuses: plain letters that no name filter is likely to turn down.
constexpr std::string_view kOwnAliasBase = "Player";

/// Runs an action on its own thread once a time has passed, unless stopped first.
class Timer {
 public:
  /// When no thread can be had, startError() tells why and the action never runs.
  Timer(std::chrono::milliseconds after, std::function<void()> action) {
    base::Result<base::Thread> t = base::startThread(
        [this, after, action = std::move(action)] {
          std::unique_lock lock(mu_);
          if (!cv_.wait_for(lock, after, [&] { return stopped_; })) action();
        },
        base::kSmallStack);
    if (t.ok()) {
      thread_ = std::move(*t);
    } else {
      startError_ = t.error();
    }
  }
  ~Timer() { stop(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  /// Stops the timer; once this returns the action has run or never will.
  void stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  const base::Error& startError() const { return startError_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;  // guarded by mu_
  base::Error startError_;
  base::Thread thread_;
};

/// The ending of every session, whichever way it ends: the reader task released, the place in
/// live given back, then the channel closed (which ends a pending read), then the reader joined.
struct SessionEnd {
  server& srv;
  const std::string& tag;
  base::Stream& channel;
  bool holdsPlace = false;
  std::unique_ptr<input> in;
  uint64_t id = 0;  // in the server's registry, once entered

  ~SessionEnd() {
    if (in) in->stop();
    if (holdsPlace) {
      std::lock_guard lock(srv.mu);
      --srv.live[tag];
    }
    if (id != 0) srv.sessionEnded(id);
    channel.close();
    in.reset();
  }
};

bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }
bool isASCIILetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The characters an alias may hold. Door BBSes put the alias into the command lines of their
// doors (Synchronet's %a, in double quotes because every alias holds a space) and run a command
// line through the shell as soon as it holds one of < > | ; ", so everything a shell or the
// Windows command interpreter could read as more than a letter is left out: $ ` ( ) & ' ! % * and
// the rest.
bool aliasCharacter(char c) {
  return isASCIILetter(c) || isASCIIDigit(c) || c == ' ' || std::string_view(".,-_=+").find(c) != std::string_view::npos;
}

void refuse(base::Stream& channel, std::string_view message, std::chrono::milliseconds pause) {
  (void)channel.write(std::string_view("\0", 1));
  (void)channel.write(fmt::format("\r\n{}\r\n", message));
  std::this_thread::sleep_for(pause);
}

}  // namespace

std::string cleanName(std::string_view text) {
  std::string_view trimmed = base::trimSpace(text);
  std::string kept;
  for (char c : trimmed) {
    if (c >= 0x20 && c <= 0x7E) kept.push_back(c);
  }
  return std::string(base::trimSpace(kept));
}

bool usableName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameLength && name.find_first_of("[]") == std::string_view::npos;
}

std::string backendAlias(std::string_view name, std::string_view tag,
                         const std::function<bool(const std::string&)>& taken) {
  const std::string suffix = fmt::format(" ({})", tag);
  const size_t budget = suffix.size() < kMaxAliasLength ? kMaxAliasLength - suffix.size() : 0;

  // Keep the characters that are plain in every door command line, with no run of spaces, from
  // the first letter or digit on. Every kept character is one byte, so lengths are characters.
  std::string rest;
  for (char c : name) {
    if (!aliasCharacter(c)) continue;
    if (rest.empty() && !isASCIILetter(c) && !isASCIIDigit(c)) continue;
    if (c == ' ' && rest.back() == ' ') continue;
    rest.push_back(c);
  }
  rest = std::string(base::trimSpace(rest));
  // Synchronet takes no new user whose alias does not begin with a letter: a name that begins
  // with a digit keeps its digits behind a "P" (for player), so "2Pac" becomes "P2Pac".
  if (!rest.empty() && isASCIIDigit(rest[0])) rest.insert(0, 1, 'P');

  std::string base = rest.empty() ? "Player" : rest;
  if (base.size() > budget) base = std::string(base::trimSpace(std::string_view(base).substr(0, budget)));

  std::string candidate = base + suffix;
  for (size_t n = 2; taken(candidate); ++n) {
    std::string digits = std::to_string(n);
    if (base.size() + digits.size() <= budget) {
      candidate = base + digits + suffix;
    } else {
      size_t keep = budget > digits.size() ? budget - digits.size() : 0;
      candidate = base.substr(0, keep) + digits + suffix;
    }
  }
  return candidate;
}

std::string replacementAlias(std::string_view name, std::string_view tag, const std::string& current, bool refused,
                             const std::function<bool(const std::string&)>& taken) {
  // The numbering goes on after current: every candidate of a sequence up to current counts as
  // taken, so that a player whose aliases were turned down on an earlier visit does not try them
  // again. A sequence that does not hold current within its first few thousand is not current's.
  constexpr size_t kSearch = 5000;  // candidates
  std::vector<std::string_view> bases;
  if (!refused) bases.push_back(name);
  bases.push_back(kOwnAliasBase);
  for (std::string_view base : bases) {
    size_t seen = 0;
    bool found = false;
    (void)backendAlias(base, tag, [&](const std::string& candidate) {
      if (equalFold(candidate, current)) {
        found = true;
        return false;
      }
      return ++seen < kSearch;
    });
    if (!found) continue;
    bool passed = false;
    return backendAlias(base, tag, [&](const std::string& candidate) {
      if (!passed) {
        passed = equalFold(candidate, current);
        return true;
      }
      return taken(candidate);
    });
  }
  return backendAlias(bases.front(), tag,
                      [&](const std::string& candidate) { return equalFold(candidate, current) || taken(candidate); });
}

void server::session(const std::string& tag, std::shared_ptr<base::Stream> channelPtr, uint64_t connection) {
  base::Stream& channel = *channelPtr;
  base::BufReader reader(channel, kReadBufferBytes);
  SessionEnd end{*this, tag, channel, false, nullptr};
  if (!sessionStarted(tag, connection, channelPtr, &end.id)) return;  // the server is stopping

  // The start-up: the handshake must be complete within sessionStart, or the channel is closed.
  base::Result<rlogin::Handshake> read = base::Error("no handshake");
  {
    Timer startup(timing.sessionStart, [&] { channel.close(); });
    if (const base::Error& err = startup.startError()) {
      // Without the time limit a peer could hold this thread for ever: the channel is refused.
      base::log("[{}] no thread for the RLogin start: {}", tag, err.message());
      return;
    }
    read = rlogin::Read(reader);
  }
  ssh::markStarted(channel);  // read or failed: no longer waiting for its start
  if (!read.ok()) {
    base::log("[{}] bad RLogin start: {}", tag, read.error().message());
    return;
  }
  const rlogin::Handshake& hs = *read;

  // The system tag in front of the user name, when there is one, must be this BBS's.
  const std::string prefix = "[" + tag + "]";
  std::string_view rawName = hs.ServerUser;
  if (!hs.ServerUser.empty() && hs.ServerUser[0] == '[') {
    if (hs.ServerUser.size() < prefix.size() || toUpper(hs.ServerUser.substr(0, prefix.size())) != prefix) {
      base::log("[{}] refused {}: wrong system tag", tag, base::quote(hs.ServerUser));
      refuse(channel, "This connection is not allowed (wrong system tag).", timing.refusal);
      return;
    }
    rawName.remove_prefix(prefix.size());
  }
  const std::string name = cleanName(rawName);
  if (!usableName(name)) {
    refuse(channel, "Your user name can't be used on the Quorvel.", timing.refusal);
    return;
  }
  const std::string identity = prefix + name;

  base::Result<Hub> loaded = store.LoadHub();
  if (!loaded.ok()) {
    base::log("hub.json: {}", loaded.error().message());
    refuse(channel, "The Quorvel has a problem. Please tell your sysop.", timing.refusal);
    return;
  }
  const Hub& hub = *loaded;
  const BBS* bbs = hub.FindBBS(tag);
  if (bbs == nullptr || !bbs->Enabled) {
    base::log("[{}] refused {}: BBS disabled or removed", tag, identity);
    refuse(channel, "Your BBS is not allowed on the Quorvel at the moment.", timing.refusal);
    return;
  }
  // A connection that logged in with a password since changed, or was revoked otherwise (the BBS
  // was disabled or removed meanwhile, even when it is back now), takes no new player.
  if (!admits(connection, *bbs)) {
    base::log("[{}] refused {}: connection revoked", tag, identity);
    refuse(channel, "Your BBS is not allowed on the Quorvel at the moment.", timing.refusal);
    return;
  }

  // The session limit: the test and the taking of the place in one holding of mu.
  {
    std::unique_lock lock(mu);
    long& count = live[tag];
    if (hub.Settings.MaxPerBBS > 0 && count >= hub.Settings.MaxPerBBS) {
      lock.unlock();
      refuse(channel, "Too many players from your BBS are on the Quorvel right now. Please try later.",
             timing.refusal);
      return;
    }
    ++count;
    end.holdsPlace = true;
  }

  // The player record, under the store's lock: created on the first visit, the first remote
  // password remembered, a different one refused.
  bool mismatch = false;
  bool created = false;  // a new player, logged once players.json holds it
  Player player;
  const std::string key = toLower(identity);
  RemotePassword remote(hs.ClientUser);
  {
    // The bcrypt work takes turns by BBS. The transaction does not: concurrent admissions share
    // one reading and one write of players.json, and with the turns held across it a wave of
    // returning players would write it once per turn rather than once for them all.
    admissionQueue::turn bcryptTurn = admissions.take(tag);
    remote.prepare(store, key);
  }
  base::Error err = store.UpdatePlayer(key, [&](Players& players) -> base::Error {
    auto it = players.find(key);
    if (it != players.end()) {
      Player& p = it->second;
      if (!p.RemotePWHash.empty()) {
        if (!remote.matches(p.RemotePWHash)) {
          mismatch = true;
          return base::Error();
        }
      } else if (!hs.ClientUser.empty()) {
        base::Result<std::string> hash = remote.hash();
        if (!hash.ok()) return hash.error();
        p.RemotePWHash = *hash;
      }
    } else {
      Player p;
      p.Alias = backendAlias(name, tag, [&](const std::string& candidate) {
        for (const auto& [k, other] : players) {
          if (equalFold(other.Alias, candidate)) return true;
        }
        return false;
      });
      p.BackendPass = Store::randomString(16);
      p.ID = identity;
      p.Tag = tag;
      p.Name = name;
      p.FirstSeen = base::Time::now();
      if (!hs.ClientUser.empty()) {
        base::Result<std::string> hash = remote.hash();
        if (!hash.ok()) return hash.error();
        p.RemotePWHash = *hash;
      }
      created = true;
      it = players.emplace(key, std::move(p)).first;
    }
    it->second.LastSeen = base::Time::now();
    player = it->second;
    return base::Error();
  });
  if (err) {
    base::log("players.json: {}", err.message());
    refuse(channel, "The Quorvel has a problem. Please tell your sysop.", timing.refusal);
    return;
  }
  if (created) base::log("New player {} -> {}", identity, base::quote(player.Alias));
  if (mismatch) {
    base::log("Refused {}: password does not match", identity);
    refuse(channel, "Your Quorvel password doesn't match. Ask your sysop to contact the hub.", timing.refusal);
    return;
  }

  // Admitted.
  if (channel.write(std::string_view("\0", 1))) return;
  sessionNamed(end.id, identity);

  if (base::Error accountErr = setUpAccount(hub, player)) {
    base::log("Could not set up {} on the door BBS: {}", identity, accountErr.message());
    (void)channel.write("\r\nSorry, your Quorvel account could not be set up. Please try later.\r\n");
    std::this_thread::sleep_for(timing.refusal);
    return;
  }

  end.in = newInput(reader);
  input& in = *end.in;
  if (const base::Error& err = in.startError()) {
    base::log("{}: no thread for the key input: {}", identity, err.message());
    (void)channel.write("\r\nThe Quorvel has a problem. Please tell your sysop.\r\n");
    std::this_thread::sleep_for(timing.refusal);
    return;
  }

  // The door that the BBS asked for: played once, then back to the BBS.
  if (const Door* door = hub.FindDoor(hs.Terminal)) {
    if (door->Enabled) {
      sessionDoor(end.id, door->Code);
      (void)play(channel, in, player, *door, hs.Speed);
      return;
    }
    if (!hs.Terminal.empty()) (void)channel.write("\r\nThat game is closed at the moment.\r\n");
  }

  // The menu loop, each pass with hub.json as it stands then.
  for (;;) {
    base::Result<Hub> now = store.LoadHub();
    if (!now.ok()) return;
    std::optional<Door> door = menu(channel, in, *now, player, timing.menuIdle);
    if (!door) return;
    sessionDoor(end.id, door->Code);
    bool backToMenu = play(channel, in, player, *door, hs.Speed);
    sessionDoor(end.id, "");
    if (!backToMenu) return;
  }
}

}  // namespace hub
