// One door: the hub's RLogin login at the door BBS, the play count, and the relay between the
// player's channel and the door until one side ends.
#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "src/base/duration.h"
#include "src/base/log.h"
#include "src/base/thread.h"
#include "src/hub/session/server.h"
#include "src/hub/session/input.h"
#include "src/net/tcp.h"
#include "src/rlogin/handshake.h"
#include "src/ssh/bridge.h"

namespace hub {
namespace {

constexpr size_t kDoorReadBytes = 32 * 1024;  // one read of door output

// Keys to the door. A door BBS that stops reading would otherwise hold the writer (and the
// player's place) for ever: each write has the door write deadline.
base::Error writeToDoor(net::TcpConn& conn, std::string_view keys, const Timing& timing) {
  conn.setWriteDeadline(std::chrono::steady_clock::now() + timing.doorWrite);
  return conn.write(keys);
}

// The game carried both ways by the connection's own thread, when the channel is one of the SSH
// layer: the session's key reader is parked and the channel's reads paused, so the player's keys go
// from the connection straight to the door, and the door's output straight to the player. The keys
// typed while the door started go first, from here. The door's end (or a door that takes no key for
// the write deadline) gives the channel back for the menu, with the keys typed after it; the
// player's end, or the channel's, ends the session. Returns whether the player goes back to the menu;
// nothing when the channel cannot be lent (then the relay of play() carries the game).
std::optional<bool> relayOnConnectionThread(base::Stream& channel, input& in, net::TcpConn& conn,
                                            const Timing& timing) {
  std::deque<std::string> typed;
  if (!in.park(typed, [&] { return ssh::pauseReads(channel, true); })) return std::nullopt;
  auto giveBack = [&] {
    (void)ssh::pauseReads(channel, false);
    in.unpark();
  };
  for (const std::string& keys : typed) {
    if (writeToDoor(conn, keys, timing)) {
      giveBack();
      return true;  // the door BBS takes no keys: the game is over
    }
  }
  // Not owning: the session keeps the channel for longer than this play.
  std::shared_ptr<base::Stream> channelRef(std::shared_ptr<base::Stream>(), &channel);
  std::unique_ptr<ssh::Bridge> bridge =
      ssh::Bridge::start(channelRef, conn.fd(), ssh::BridgeMode::lent, {}, timing.doorWrite);
  if (!bridge) {
    giveBack();
    return std::nullopt;  // the channel ended meanwhile: the relay below sees how
  }
  ssh::BridgeEnd end = bridge->wait();
  bridge.reset();  // the owner thread has let go of the door's socket
  giveBack();
  return end != ssh::BridgeEnd::channel;
}

// What the door BBS (or the hub) wrote last stays in front of the player until a key comes (left
// in the queue for the menu), the player goes, or the time passes; no byte is written.
void leaveLastScreen(input& in, const Timing& timing) { (void)in.waitForKey(input::Clock::now() + timing.lastScreen); }

}  // namespace

bool server::play(base::Stream& channel, input& in, const Player& player, const Door& door, const std::string& speed) {
  base::Result<Hub> hub = store.LoadHub();
  if (!hub.ok()) return false;

  base::Result<std::unique_ptr<net::TcpConn>> dialed = net::dial(hub->Settings.BackendRLogin, timing.doorDial);
  if (!dialed.ok()) {
    base::log("{}: door BBS unreachable: {}", player.ID, dialed.error().message());
    (void)channel.write("\r\nSorry, the games server is down. Please try later.\r\n");
    leaveLastScreen(in, timing);
    return true;
  }
  net::TcpConn& conn = **dialed;

  rlogin::Handshake login{player.BackendPass, player.Alias, "xtrn=" + door.Xtrn, speed.empty() ? "38400" : speed};
  (void)conn.write(login.Bytes());  // a broken connection shows in the answer
  conn.setReadDeadline(std::chrono::steady_clock::now() + timing.doorAnswer);
  if (base::Error err = rlogin::ReadAck(conn)) {
    base::log("{}: door BBS refused RLogin: {}", player.ID, err.message());
    (void)channel.write("\r\nSorry, the games server refused the login. Please try later.\r\n");
    conn.close();
    leaveLastScreen(in, timing);
    return true;
  }
  conn.setReadDeadline(std::nullopt);
  base::log("{} started {}", player.ID, door.Code);
  const auto start = std::chrono::steady_clock::now();

  // The play counts once the door BBS has accepted; a failure to store it does not stop the game.
  const std::string key = toLower(player.ID);
  if (base::Error err = store.UpdatePlayer(key, [&](Players& players) -> base::Error {
        auto it = players.find(key);
        if (it != players.end()) ++it->second.Plays[door.Code];
        return base::Error();
      })) {
    base::log("{}: play of {} not counted: {}", player.ID, door.Code, err.message());
  }

  // The end of the play: logged, and a short one's last screen left for the player to read.
  auto ended = [&](bool backToMenu) {
    const auto lasted = std::chrono::steady_clock::now() - start;
    base::log("{} left {} after {}", player.ID, door.Code, base::formatDuration(lasted));
    if (backToMenu && lasted < timing.shortPlay) leaveLastScreen(in, timing);
    return backToMenu;
  };
  if (std::optional<bool> backToMenu = relayOnConnectionThread(channel, in, conn, timing)) {
    conn.close();
    return ended(*backToMenu);
  }

  // Any other stream (or a channel that ended before it could be lent): door to player by a copy
  // task, which tells the relay below through `done` that the door's side is over.
  std::atomic<bool> done{false};
  base::Result<base::Thread> copy = base::startThread([&] {
    // Not zero-filled: a game's small screens touch only the buffer's first page.
    auto buf = std::make_unique_for_overwrite<char[]>(kDoorReadBytes);
    for (;;) {
      base::Result<size_t> n = conn.read(buf.get(), kDoorReadBytes);
      if (!n.ok()) break;
      if (channel.write(std::string_view(buf.get(), *n))) break;
    }
    done.store(true);
    in.wake();
  }, base::kSmallStack);
  if (!copy.ok()) {
    base::log("{}: no thread for {}: {}", player.ID, door.Code, copy.error().message());
    (void)channel.write("\r\nSorry, the games server is down. Please try later.\r\n");
    conn.close();
    return ended(true);
  }

  // Player to door, until the door ends, the player goes, or the door stops taking bytes. The keys
  // typed while the door started go first; then the input's reader writes each chunk to the door
  // itself, as it arrives.
  std::atomic<bool> doorWriteFailed{false};
  auto toDoor = [&](std::string_view chunk) -> base::Error {
    base::Error err = writeToDoor(conn, chunk, timing);
    if (err) doorWriteFailed.store(true);
    return err;
  };
  bool backToMenu = true;
  std::string chunk;
  for (bool relaying = !in.setSink(toDoor); relaying;) {
    switch (in.next(chunk, std::nullopt, [&] { return done.load() || doorWriteFailed.load(); })) {
      case input::Next::chunk:  // queued after the reader gave up the sink
        if (toDoor(chunk)) relaying = false;
        break;
      case input::Next::closed:
        backToMenu = false;
        relaying = false;
        break;
      case input::Next::interrupted:
      case input::Next::timedOut:
        relaying = false;
        break;
    }
  }

  in.clearSink();  // no write to the door is under way from here on
  // Closing the door connection ends the copy task's read; once it is joined nothing more reaches
  // the player from this door.
  conn.close();
  copy->join();
  return ended(backToMenu);
}

}  // namespace hub
