// The hub server's shared state, one per process, and the player sessions that run on it: a
// session admits the player, sets up the door-BBS account, and runs the menu and the doors over a
// player's channel (player_channel.h), one thread per player. The front (src/hub/front) hands each
// channel to session; the session sees nothing of the SSH layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "src/base/error.h"
#include "src/base/stream.h"
#include "src/hub/session/admission_queue.h"
#include "src/hub/session/player_channel.h"
#include "src/hub/session/registry.h"
#include "src/hub/session/timing.h"
#include "src/hub/store/store.h"

namespace hub::session {

enum class AliasAnswer;

/// The server's state, shared by every connection and session task.
class server {
 public:
  explicit server(store::Store store, Timing timing = Timing()) : store(std::move(store)), timing(timing) {}

  store::Store store;  ///< the hub folder
  /// Every live connection and session, with the session counts per BBS tag (the mutex mu and the
  /// map live are its own).
  session::registry registry;
  Timing timing;       ///< pauses and time limits (shorter in tests)
  /// The admissions doing their bcrypt work or an account run, at most
  /// kAdmissionsAtOnce at once, BBSes in turn.
  admissionQueue admissions{kAdmissionsAtOnce};

  /// Enough to keep two cores busy while some admissions wait for the door BBS's account program,
  /// few enough that a burst from one BBS cannot crowd out the others.
  static constexpr size_t kAdmissionsAtOnce = 4;

  /// One player's visit on one "direct-tcpip" channel of the connection (0: none known). Runs on
  /// its own thread; closes the channel.
  void session(const std::string& tag, std::shared_ptr<playerChannel> channel, uint64_t connection = 0);
  /// Makes sure the player's account exists on the door BBS with the player's door-BBS password.
  /// On failure, answer (when given) tells whether the door BBS will never take the alias.
  base::Error ensureUser(const store::Hub& hub, const store::Player& player, AliasAnswer* answer = nullptr);
  /// The account set-up of an admitted player: ensureUser up to three times, and a new alias at
  /// once (stored in players.json and in player) when the door BBS will never take the one it has.
  base::Error setUpAccount(const store::Hub& hub, store::Player& player);
  /// One door: dial the door BBS, log in, count the play, relay. keys is the channel's reader, whose
  /// held keys go to the door first. True: back to the menu. False: the session ends (the player
  /// has gone, or the door BBS refused the logon in a line of its own: the channel is then closed,
  /// the line held on the player's screen).
  bool play(playerChannel& channel, base::BufReader& keys, const store::Player& player, const store::Door& door,
            const std::string& speed);

 private:
  /// Takes back the play of the door code counted for the player of key (a start that the door BBS
  /// refused after all).
  void uncountPlay(const std::string& key, const std::string& code);
};

}  // namespace hub::session
