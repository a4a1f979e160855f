// One player's visit on one channel, from the RLogin start to the last door: server::session.
#include <chrono>
#include <mutex>
#include <optional>

#include "src/base/log.h"
#include "src/base/quote.h"
#include "src/hub/session/identity.h"
#include "src/hub/session/menu.h"
#include "src/hub/session/remote_password.h"
#include "src/hub/session/server.h"
#include "src/rlogin/handshake.h"
#include "src/rlogin/terminal_types.h"

namespace hub::session {
namespace {

constexpr size_t kReadBufferBytes = 4096;  // the channel reader's buffer
// How long the menu's answer may take to go out before the door starts anyway (a player whose
// terminal reads nothing must not hold up the door).
constexpr std::chrono::milliseconds kAnswerWait{200};

// One player's visit, step by step, on the session's own thread. Each step returns false when the
// visit ends there (the player told why, where the player is to know); the destructor is the end
// of every visit, whichever step it came at.
class visit {
 public:
  visit(server& srv, const std::string& tag, std::shared_ptr<playerChannel> channel, uint64_t connection)
      : srv_(srv), tag_(tag), channelPtr_(std::move(channel)), channel_(*channelPtr_), reader_(channel_, kReadBufferBytes),
        connection_(connection) {}

  // The place in live given back, the registry told, then the channel closed.
  ~visit() {
    if (holdsPlace_) srv_.registry.givePlace(tag_);
    if (id_ != 0) srv_.registry.sessionEnded(id_);
    channel_.close();
  }
  visit(const visit&) = delete;
  visit& operator=(const visit&) = delete;

  void run() {
    if (!enter() || !readStart() || !identify() || !admitBBS() || !takePlace() || !admitPlayer() || !setUpAccount()) {
      return;
    }
    playDoors();
  }

 private:
  // The acknowledgement, then the message as the hub's last words.
  void refuse(const std::string& message) {
    (void)channel_.write(std::string_view("\0", 1));
    channel_.closeWithLine(message, srv_.timing.refusal);
  }

  // Into the server's registry, unless the server is stopping.
  bool enter() { return srv_.registry.sessionStarted(tag_, connection_, channelPtr_, &id_, srv_.timing.refusal); }

  // The RLogin start, complete within sessionStart or the channel is closed.
  bool readStart() {
    channel_.setReadDeadline(std::chrono::steady_clock::now() + srv_.timing.sessionStart);
    base::Result<rlogin::Handshake> read = rlogin::Read(reader_);
    channel_.setReadDeadline(std::nullopt);
    channel_.markStarted();  // read or failed: no longer waiting for its start
    if (!read.ok()) {
      base::log("[{}] bad RLogin start: {}", tag_, read.error().message());
      return false;
    }
    hs_ = std::move(*read);
    // A terminal type is a menu launch, never a door code: a member BBS's RLogin client puts its
    // caller's terminal in the field when it names no door.
    if (rlogin::IsTerminalType(hs_.Terminal)) hs_.Terminal.clear();
    return true;
  }

  // The player's identity: the system tag in front of the user name, when there is one, must be
  // this BBS's, and the cleaned name must be usable.
  bool identify() {
    const std::string prefix = "[" + tag_ + "]";
    std::string_view rawName = hs_.ServerUser;
    if (!hs_.ServerUser.empty() && hs_.ServerUser[0] == '[') {
      if (hs_.ServerUser.size() < prefix.size() ||
          base::ascii::toUpper(hs_.ServerUser.substr(0, prefix.size())) != prefix) {
        base::log("[{}] refused {}: wrong system tag", tag_, base::quote(hs_.ServerUser));
        refuse("This connection is not allowed (wrong system tag).");
        return false;
      }
      rawName.remove_prefix(prefix.size());
    }
    name_ = cleanName(rawName);
    if (!usableName(name_)) {
      refuse("Your user name can't be used on the Quorvel.");
      return false;
    }
    identity_ = prefix + name_;
    return true;
  }

  // hub.json as it stands now: the BBS is there and enabled, and this connection may take its players.
  bool admitBBS() {
    base::Result<store::Hub> loaded = srv_.store.LoadHub();
    if (!loaded.ok()) {
      base::log("hub.json: {}", loaded.error().message());
      refuse("The Quorvel has a problem. Please tell your sysop.");
      return false;
    }
    hub_ = std::move(*loaded);
    const store::BBS* bbs = hub_.FindBBS(tag_);
    if (bbs == nullptr || !bbs->Enabled) {
      base::log("[{}] refused {}: BBS disabled or removed", tag_, identity_);
      refuse("Your BBS is not allowed on the Quorvel at the moment.");
      return false;
    }
    // A connection that logged in with a password since changed, or was revoked otherwise (the BBS
    // was disabled or removed meanwhile, even when it is back now), takes no new player.
    if (!srv_.registry.admits(connection_, *bbs)) {
      base::log("[{}] refused {}: connection revoked", tag_, identity_);
      refuse("Your BBS is not allowed on the Quorvel at the moment.");
      return false;
    }
    return true;
  }

  // The session limit: the test and the taking of the place in one step of the registry.
  bool takePlace() {
    if (!srv_.registry.takePlace(tag_, hub_.Settings.MaxPerBBS)) {
      refuse("Too many players from your BBS are on the Quorvel right now. Please try later.");
      return false;
    }
    holdsPlace_ = true;
    return true;
  }

  // The player record, under the store's lock: created on the first visit, the first remote
  // password remembered, a different one refused. Admitted: the acknowledgement goes out.
  bool admitPlayer() {
    bool mismatch = false;
    bool created = false;  // a new player, logged once players.json holds it
    // The record was there and the admission changes nothing in it but last_seen: a write that
    // fails then loses only that, and the player plays.
    bool onlyLastSeen = false;
    const std::string key = base::ascii::toLower(identity_);
    RemotePassword remote(hs_.ClientUser);
    remote.look(srv_.store, key);  // may wait for a players.json transaction: not within a turn
    {
      // The bcrypt work takes turns by BBS. The transaction does not: concurrent admissions share
      // one reading and one write of players.json, and with the turns held across it a wave of
      // returning players would write it once per turn rather than once for them all.
      admissionQueue::turn bcryptTurn = srv_.admissions.take(tag_);
      remote.work();
    }
    base::Error err = srv_.store.UpdatePlayer(key, [&](store::Players& players) -> base::Error {
      bool storesHash = false;  // a remembered remote password joins the record
      auto it = players.find(key);
      if (it != players.end()) {
        store::Player& p = it->second;
        if (!p.RemotePWHash.empty()) {
          if (!remote.matches(p.RemotePWHash)) {
            mismatch = true;
            return base::Error();
          }
        } else if (!hs_.ClientUser.empty()) {
          base::Result<std::string> hash = remote.hash();
          if (!hash.ok()) return hash.error();
          p.RemotePWHash = *hash;
          storesHash = true;
        }
      } else {
        store::Player p;
        p.Alias = backendAlias(name_, tag_, [&](const std::string& candidate) {
          for (const auto& [k, other] : players) {
            if (base::ascii::equalFold(other.Alias, candidate)) return true;
          }
          return false;
        });
        p.BackendPass = store::Store::randomString(16);
        p.ID = identity_;
        p.Tag = tag_;
        p.Name = name_;
        p.FirstSeen = base::Time::now();
        if (!hs_.ClientUser.empty()) {
          base::Result<std::string> hash = remote.hash();
          if (!hash.ok()) return hash.error();
          p.RemotePWHash = *hash;
        }
        created = true;
        it = players.emplace(key, std::move(p)).first;
      }
      onlyLastSeen = !created && !storesHash;
      it->second.LastSeen = base::Time::now();
      player_ = it->second;
      return base::Error();
    });
    if (err && onlyLastSeen) {
      base::log("{}: last_seen not stored: {}", identity_, err.message());
    } else if (err) {
      base::log("players.json: {}", err.message());
      refuse("The Quorvel has a problem. Please tell your sysop.");
      return false;
    }
    if (created) base::log("New player {} -> {}", identity_, base::quote(player_.Alias));
    if (mismatch) {
      base::log("Refused {}: password does not match", identity_);
      refuse("Your Quorvel password doesn't match. Ask your sysop to contact the hub.");
      return false;
    }
    if (channel_.write(std::string_view("\0", 1))) return false;
    srv_.registry.sessionNamed(id_, identity_);
    return true;
  }

  // The player's account on the door BBS, made or checked before any door.
  bool setUpAccount() {
    if (base::Error err = srv_.setUpAccount(hub_, player_)) {
      base::log("Could not set up {} on the door BBS: {}", identity_, err.message());
      channel_.closeWithLine("Sorry, your Quorvel account could not be set up. Please try later.", srv_.timing.refusal);
      return false;
    }
    return true;
  }

  // The door that the BBS asked for, played once and then back to the BBS; else the menu loop,
  // each pass with hub.json as it stands then.
  void playDoors() {
    if (const store::Door* door = hub_.FindDoor(hs_.Terminal)) {
      if (door->Enabled) {
        srv_.registry.sessionDoor(id_, door->Code);
        (void)srv_.play(channel_, reader_, player_, *door, hs_.Speed);
        return;
      }
      if (!hs_.Terminal.empty()) (void)channel_.write("\r\nThat game is closed at the moment.\r\n");
    }
    for (;;) {
      base::Result<store::Hub> now = srv_.store.LoadHub();
      if (!now.ok()) return;
      bool idledOut = false;
      std::optional<store::Door> door = menu(channel_, reader_, *now, player_, srv_.timing.menuIdle, menuPlace_,
                                             [this] { return srv_.registry.playing(); }, &idledOut);
      if (idledOut) channel_.closeHolding("", srv_.timing.refusal);  // the idle line stays
      if (!door) return;
      // The menu's answer reaches the player before the door's start takes the processor.
      channel_.waitSent(kAnswerWait);
      srv_.registry.sessionDoor(id_, door->Code);
      bool backToMenu = srv_.play(channel_, reader_, player_, *door, hs_.Speed);
      srv_.registry.sessionDoor(id_, "");
      if (!backToMenu) return;
    }
  }

  server& srv_;
  const std::string& tag_;
  const std::shared_ptr<playerChannel> channelPtr_;
  playerChannel& channel_;
  base::BufReader reader_;  ///< the channel's one reader, from the RLogin start to the last menu key
  const uint64_t connection_;
  uint64_t id_ = 0;          ///< in the server's registry, once entered
  bool holdsPlace_ = false;  ///< holds one of the tag's places in the registry
  rlogin::Handshake hs_;
  std::string name_;      ///< the cleaned user name
  std::string identity_;  ///< "[TAG]name"
  store::Hub hub_;        ///< hub.json as read at the admission
  store::Player player_;  ///< the player's record as admitted
  menuPlace menuPlace_;   ///< where the player is in the menu: the next menu comes back there
};

}  // namespace

void server::session(const std::string& tag, std::shared_ptr<playerChannel> channel, uint64_t connection) {
  visit(*this, tag, std::move(channel), connection).run();
}

}  // namespace hub::session
