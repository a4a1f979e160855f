// The hub server's shared state, one per process, and the player sessions that run on it: a
// session admits the player, sets up the door-BBS account, and runs the menu and the doors over a
// byte stream. Knows nothing of SSH: the front (src/hub/server) hands each channel to session.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "src/base/error.h"
#include "src/base/stream.h"
#include "src/hub/session/admission_queue.h"
#include "src/hub/session/timing.h"
#include "src/hub/store/store.h"

namespace hub {

class input;
enum class AliasAnswer;

/// The server's state, shared by every connection and session task.
class server {
 public:
  explicit server(Store store, Timing timing = Timing()) : store(std::move(store)), timing(timing) {}

  Store store;             ///< the hub folder
  std::mutex mu;           ///< guards live
  std::map<std::string, long> live;  ///< running admitted sessions per BBS tag
  Timing timing;           ///< pauses and time limits (shorter in tests)
  /// The admissions doing bcrypt, the players.json transaction or an account run, at most
  /// kAdmissionsAtOnce at once, BBSes in turn.
  admissionQueue admissions{kAdmissionsAtOnce};

  /// Enough to keep two cores busy while some admissions wait for the door BBS's account program,
  /// few enough that a burst from one BBS cannot crowd out the others.
  static constexpr size_t kAdmissionsAtOnce = 4;

  /// One player's visit on one "direct-tcpip" channel. Runs on its own thread; closes the channel.
  void session(const std::string& tag, std::shared_ptr<base::Stream> channel);
  /// Makes sure the player's account exists on the door BBS with the player's door-BBS password.
  /// On failure, answer (when given) tells whether the door BBS will never take the alias.
  base::Error ensureUser(const Hub& hub, const Player& player, AliasAnswer* answer = nullptr);
  /// The account set-up of an admitted player: ensureUser up to three times, and a new alias at
  /// once (stored in players.json and in player) when the door BBS will never take the one it has.
  base::Error setUpAccount(const Hub& hub, Player& player);
  /// One door: dial the door BBS, log in, count the play, relay. True: back to the menu.
  bool play(base::Stream& channel, input& in, const Player& player, const Door& door, const std::string& speed);
};

}  // namespace hub
