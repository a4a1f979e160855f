// One door: the hub's RLogin login at the door BBS, the play count, and the game itself, which the
// player's channel carries to the door (playerChannel::carryGame; over SSH, the connection's own
// thread) while the session's thread waits for its end.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "src/base/duration.h"
#include "src/base/log.h"
#include "src/base/quote.h"
#include "src/hub/session/door_refusals.h"
#include "src/hub/session/game_watch.h"
#include "src/hub/session/keys.h"
#include "src/hub/session/server.h"
#include "src/net/tcp.h"
#include "src/rlogin/handshake.h"

namespace hub::session {
namespace {

// What the door BBS (or the hub) wrote last stays in front of the player until a key comes (left
// for the menu), the player goes, or the time passes; no byte is written.
void leaveLastScreen(base::BufReader& keys, const Timing& timing) {
  waitForKey(keys, std::chrono::steady_clock::now() + timing.lastScreen);
}

// The keys that the session's reader holds, to the door, within the door write deadline (a door BBS
// that stops reading must not hold the player).
base::Error giveHeldKeys(base::BufReader& keys, net::TcpConn& door, const Timing& timing, KeyClock& clock) {
  size_t n = keys.buffered();
  if (n == 0) return base::Error();
  std::string held(n, '\0');
  base::Result<size_t> got = keys.read(held.data(), n);  // from the buffer: never waits
  if (!got.ok()) return got.error();
  held.resize(*got);
  clock.saw(held, std::chrono::steady_clock::now());
  door.setWriteDeadline(std::chrono::steady_clock::now() + timing.doorWrite);
  return door.write(held);
}

}  // namespace

bool server::play(playerChannel& channel, base::BufReader& keys, const store::Player& player, const store::Door& door,
                  const std::string& speed) {
  base::Result<store::Hub> hub = store.LoadHub();
  if (!hub.ok()) return false;

  base::Result<std::unique_ptr<net::TcpConn>> dialed = net::dial(hub->Settings.BackendRLogin, timing.doorDial);
  if (!dialed.ok()) {
    base::log("{}: door BBS unreachable: {}", player.ID, dialed.error().message());
    (void)channel.write("\r\nSorry, the games server is down. Please try later.\r\n");
    leaveLastScreen(keys, timing);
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
    leaveLastScreen(keys, timing);
    return true;
  }
  conn.setReadDeadline(std::nullopt);
  base::log("{} started {}", player.ID, door.Code);
  const auto start = std::chrono::steady_clock::now();

  // The play counts once the door BBS has accepted; a failure to store it does not stop the game.
  const std::string key = base::ascii::toLower(player.ID);
  if (base::Error err = store.UpdatePlayer(key, [&](store::Players& players) -> base::Error {
        auto it = players.find(key);
        if (it != players.end()) ++it->second.Plays[door.Code];
        return base::Error();
      })) {
    base::log("{}: play of {} not counted: {}", player.ID, door.Code, err.message());
  }

  // The keys typed while the door started go first: those the session's reader holds already, here;
  // those still in the channel, by the relay. A door BBS that takes none of them ends the game.
  // The relay's thread keeps the watches while it runs; they are read here once it has returned.
  KeyClock clock;
  LogonWatch logon;
  RefusalWatch refusals(refusalTexts(hub->Settings.SBBSCtrl));
  GameWatch watch{
      [&clock](std::string_view bytes) { clock.saw(bytes, std::chrono::steady_clock::now()); },
      [&logon, &refusals](std::string_view bytes) {
        const size_t pass = logon.pass(bytes);
        refusals.see(bytes.substr(0, pass));
        return pass;
      },
  };
  const GameEnd end = giveHeldKeys(keys, conn, timing, clock) ? GameEnd::door
                                                              : channel.carryGame(conn, timing.doorWrite, std::move(watch));
  conn.close();
  const auto closed = std::chrono::steady_clock::now();
  const auto lasted = closed - start;

  if (end == GameEnd::stopped) {
    // The door BBS did not take the hub's login after all: it asks for a password or registers a
    // new user, neither of which the player may see. The account is set up again for the next try.
    base::log("{}: door BBS refused RLogin: it said {}", player.ID, base::quote(logon.refusal()));
    (void)channel.write("\r\nSorry, the games server refused the login. Please try later.\r\n");
    uncountPlay(key, door.Code);
    if (base::Error err = ensureUser(*hub, player)) {
      base::log("Could not set up {} on the door BBS: {}", player.ID, err.message());
    }
    leaveLastScreen(keys, timing);
    return true;
  }

  // The door BBS took the login and then refused the logon in a line of its own (no free node, no
  // more logons today, ...), which the player has read as it came: no play. Every door would be
  // refused alike for now, so the player goes back to the BBS, the line staying on screen.
  if (end == GameEnd::door && refusals.refusal() != DoorRefusal::none) {
    base::log("{}: {}", player.ID, refusalReason(refusals.refusal(), player.Alias));
    uncountPlay(key, door.Code);
    channel.closeHolding("", timing.refusal);
    return false;
  }

  // The end of the play: logged, and the last screen of a door that the player did not end left
  // for the player to read.
  base::log("{} left {} after {}", player.ID, door.Code, base::formatDuration(lasted));
  const bool backToMenu = end == GameEnd::door;
  if (backToMenu && keepLastScreen(lasted, clock.lastKey(), closed, timing)) leaveLastScreen(keys, timing);
  return backToMenu;
}

void server::uncountPlay(const std::string& key, const std::string& code) {
  (void)store.UpdatePlayer(key, [&](store::Players& players) -> base::Error {
    auto it = players.find(key);
    if (it == players.end()) return base::Error();
    auto count = it->second.Plays.find(code);
    if (count == it->second.Plays.end()) return base::Error();
    if (--count->second <= 0) it->second.Plays.erase(count);
    return base::Error();
  });
}

}  // namespace hub::session
