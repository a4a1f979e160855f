#include "src/hub/session/session.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "src/base/bcrypt.h"
#include "src/base/char_class.h"
#include "src/base/log.h"
#include "src/base/quote.h"
#include "src/hub/server/server.h"
#include "src/hub/session/input.h"
#include "src/hub/session/menu.h"
#include "src/rlogin/handshake.h"

namespace hub {
namespace {

constexpr size_t kMaxNameLength = 30;  // characters
constexpr size_t kMaxAliasLength = 25;  // characters
constexpr size_t kReadBufferBytes = 4096;

/// Runs an action on its own thread once a time has passed, unless stopped first.
class Timer {
 public:
  Timer(std::chrono::milliseconds after, std::function<void()> action) {
    thread_ = std::thread([this, after, action = std::move(action)] {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, after, [&] { return stopped_; })) action();
    });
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
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;  // guarded by mu_
  std::thread thread_;
};

/// The ending of every session, whichever way it ends: the reader task released, the place in
/// live given back, then the channel closed (which ends a pending read), then the reader joined.
struct SessionEnd {
  server& srv;
  const std::string& tag;
  base::Stream& channel;
  bool holdsPlace = false;
  std::unique_ptr<input> in;

  ~SessionEnd() {
    if (in) in->stop();
    if (holdsPlace) {
      std::lock_guard lock(srv.mu);
      --srv.live[tag];
    }
    channel.close();
    in.reset();
  }
};

bool isLetterOrDigit(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9');
  if (r == 0xFFFD) return false;
  return base::platformIsAlnum(r);
}

// The text as runes, each with its bytes.
std::vector<std::string> runes(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto [r, size] = base::decodeRune(text);
    std::string one;
    base::appendRune(one, r);
    out.push_back(std::move(one));
    text.remove_prefix(size);
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count && i < parts.size(); ++i) out += parts[i];
  return out;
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

  // Skip to the first letter or digit, then drop the characters that door BBSes treat specially.
  std::string rest;
  bool started = false;
  for (std::string_view s = name; !s.empty();) {
    auto [r, size] = base::decodeRune(s);
    std::string_view bytes = s.substr(0, size);
    s.remove_prefix(size);
    if (!started && !isLetterOrDigit(r)) continue;
    started = true;
    if (r < 0x80 && std::string_view("@#[]^|\\\"").find(static_cast<char>(r)) != std::string_view::npos) continue;
    rest += bytes;
  }
  std::string base = rest.empty() ? "Player" : rest;
  std::vector<std::string> chars = runes(base);
  if (chars.size() > budget) {
    base = std::string(base::trimSpace(join(chars, budget)));
    chars = runes(base);
  }

  std::string candidate = base + suffix;
  for (size_t n = 2; taken(candidate); ++n) {
    std::string digits = std::to_string(n);
    if (chars.size() + digits.size() <= budget) {
      candidate = base + digits + suffix;
    } else {
      size_t keep = budget > digits.size() ? budget - digits.size() : 0;
      candidate = join(chars, keep) + digits + suffix;
    }
  }
  return candidate;
}

void server::session(const std::string& tag, std::shared_ptr<base::Stream> channelPtr) {
  base::Stream& channel = *channelPtr;
  base::BufReader reader(channel, kReadBufferBytes);
  SessionEnd end{*this, tag, channel, false, nullptr};

  // The start-up: the handshake must be complete within sessionStart, or the channel is closed.
  base::Result<rlogin::Handshake> read = base::Error("no handshake");
  {
    Timer startup(timing.sessionStart, [&] { channel.close(); });
    read = rlogin::Read(reader);
  }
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
  Player player;
  base::Error err = store.UpdatePlayers([&](Players& players) -> base::Error {
    const std::string key = toLower(identity);
    auto it = players.find(key);
    if (it != players.end()) {
      Player& p = it->second;
      if (!p.RemotePWHash.empty()) {
        if (!base::bcryptMatches(p.RemotePWHash, hs.ClientUser)) {
          mismatch = true;
          return base::Error();
        }
      } else if (!hs.ClientUser.empty()) {
        base::Result<std::string> hash = base::bcryptHash(hs.ClientUser);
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
        base::Result<std::string> hash = base::bcryptHash(hs.ClientUser);
        if (!hash.ok()) return hash.error();
        p.RemotePWHash = *hash;
      }
      base::log("New player {} -> {}", identity, base::quote(p.Alias));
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
  if (mismatch) {
    base::log("Refused {}: password does not match", identity);
    refuse(channel, "Your Quorvel password doesn't match. Ask your sysop to contact the hub.", timing.refusal);
    return;
  }

  // Admitted.
  if (channel.write(std::string_view("\0", 1))) return;

  base::Error accountErr;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(timing.accountRetry);
    accountErr = ensureUser(hub, player);
    if (!accountErr) break;
  }
  if (accountErr) {
    base::log("Could not set up {} on the door BBS: {}", identity, accountErr.message());
    (void)channel.write("\r\nSorry, your Quorvel account could not be set up. Please try later.\r\n");
    std::this_thread::sleep_for(timing.refusal);
    return;
  }

  end.in = newInput(reader);
  input& in = *end.in;

  // The door that the BBS asked for: played once, then back to the BBS.
  if (const Door* door = hub.FindDoor(hs.Terminal)) {
    if (door->Enabled) {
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
    if (!play(channel, in, player, *door, hs.Speed)) return;
  }
}

}  // namespace hub
