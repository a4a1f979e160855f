// One door: the hub's RLogin login at the door BBS, the play count, and the relay between the
// player's channel and the door until one side ends.
#include <atomic>
#include <memory>
#include <thread>

#include "src/base/duration.h"
#include "src/base/log.h"
#include "src/hub/session/server.h"
#include "src/hub/session/input.h"
#include "src/net/tcp.h"
#include "src/rlogin/handshake.h"

namespace hub {
namespace {

constexpr size_t kDoorReadBytes = 32 * 1024;  // one read of door output

}  // namespace

bool server::play(base::Stream& channel, input& in, const Player& player, const Door& door, const std::string& speed) {
  base::Result<Hub> hub = store.LoadHub();
  if (!hub.ok()) return false;

  base::Result<std::unique_ptr<net::TcpConn>> dialed = net::dial(hub->Settings.BackendRLogin, timing.doorDial);
  if (!dialed.ok()) {
    base::log("{}: door BBS unreachable: {}", player.ID, dialed.error().message());
    (void)channel.write("\r\nSorry, the games server is down. Please try later.\r\n");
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
    return true;
  }
  conn.setReadDeadline(std::nullopt);
  base::log("{} started {}", player.ID, door.Code);
  const auto start = std::chrono::steady_clock::now();

  // The play counts once the door BBS has accepted; a failure to store it does not stop the game.
  (void)store.UpdatePlayers([&](Players& players) -> base::Error {
    auto it = players.find(toLower(player.ID));
    if (it != players.end()) ++it->second.Plays[door.Code];
    return base::Error();
  });

  // Door to player, as it arrives; the session task alone writes to the door.
  std::atomic<bool> done{false};
  std::thread copy([&] {
    // Not zero-filled: a game's small screens touch only the buffer's first page.
    auto buf = std::make_unique_for_overwrite<char[]>(kDoorReadBytes);
    for (;;) {
      base::Result<size_t> n = conn.read(buf.get(), kDoorReadBytes);
      if (!n.ok()) break;
      if (channel.write(std::string_view(buf.get(), *n))) break;
    }
    done.store(true);
    in.wake();
  });

  // Player to door, until the door ends, the player goes, or the door stops taking bytes.
  bool backToMenu = true;
  std::string chunk;
  for (bool relaying = true; relaying;) {
    switch (in.next(chunk, std::nullopt, [&] { return done.load(); })) {
      case input::Next::chunk:
        // A door BBS that stops reading would otherwise hold this task (and the player's place)
        // for ever: the player's leaving waits behind the full input queue.
        conn.setWriteDeadline(std::chrono::steady_clock::now() + timing.doorWrite);
        if (conn.write(chunk)) relaying = false;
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

  // Closing the door connection ends the copy task's read; joining it means nothing more reaches
  // the player from this door once play returns.
  conn.close();
  copy.join();
  base::log("{} left {} after {}", player.ID, door.Code, base::formatDuration(std::chrono::steady_clock::now() - start));
  return backToMenu;
}

}  // namespace hub
