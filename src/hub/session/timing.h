// The hub server's pauses and time limits, in one place so that tests can shorten them.
#pragma once

#include <chrono>

namespace hub::session {

struct Timing {
  using ms = std::chrono::milliseconds;
  ms acceptRetry{1'000};        ///< pause after a failed accept
  ms handshake{20'000};         ///< SSH version exchange, key exchange and login
  ms refusedLogin{2'000};       ///< pause before a refused password is answered
  ms sessionStart{30'000};      ///< RLogin start-up from the player
  /// How long the hub's last words (a refusal, the menu's idle limit, the stop, the door BBS's
  /// refusal of a logon) stay on the player's screen before the channel closes.
  ms refusal{2'000};
  ms accountRetry{2'000};       ///< pause between account set-up attempts
  ms accountLimit{20'000};      ///< one run of jsexec or kestrine
  ms menuIdle{300'000};         ///< no key in the menu
  ms doorDial{10'000};          ///< TCP connect to the door BBS
  ms doorAnswer{15'000};        ///< the door BBS's RLogin answer
  ms doorWrite{60'000};         ///< keys the door BBS does not take in this time: it has stopped reading
  /// A door's last words stay on the player's screen for lastScreen before the menu is drawn over
  /// them (or the session ends), unless a key comes first (it then goes on to the menu, as any key
  /// typed after a door does): after the hub's own "games server" messages, after the door BBS's
  /// refusal of the login, and after every door that ended without the player having ended it (a
  /// full BBS or a wrong door code, one line and the close; a door that prints "TIME UP" and exits).
  /// The rule (keepLastScreen, game_watch.h): the screen stays unless the play lasted longer than
  /// shortPlay + terminalDetection and the player's last key (a terminal's own replies are not
  /// keys) came within playerEnded before the door closed: then the player ended the game and
  /// expects the menu at once.
  ms shortPlay{5'000};
  /// How long the door BBS may wait for a terminal's answer to its cursor-position query before it
  /// starts the door (Synchronet: 5 s for a terminal that never answers), counted into a play.
  ms terminalDetection{5'000};
  ms playerEnded{3'000};        ///< a key this close before the door's end ended the game
  ms lastScreen{3'000};         ///< how long such a last screen stays
  ms watch{1'000};              ///< between two looks at hub.json, the disconnect requests and the status
  ms page{2'000};               ///< the least time between two writes of the status web page
  ms stopGrace{5'000};          ///< a stop waits this long for the sessions to end, then exits anyway
};

}  // namespace hub::session
