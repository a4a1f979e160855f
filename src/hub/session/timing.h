// The hub server's pauses and time limits, in one place so that tests can shorten them.
#pragma once

#include <chrono>

namespace hub {

struct Timing {
  using ms = std::chrono::milliseconds;
  ms acceptRetry{1'000};        ///< pause after a failed accept
  ms handshake{20'000};         ///< SSH version exchange, key exchange and login
  ms refusedLogin{2'000};       ///< pause before a refused password is answered
  ms sessionStart{30'000};      ///< RLogin start-up from the player
  ms refusal{2'000};            ///< pause after a refusal message
  ms accountRetry{2'000};       ///< pause between account set-up attempts
  ms accountLimit{20'000};      ///< one run of jsexec or kestrine
  ms menuIdle{300'000};         ///< no key in the menu
  ms doorDial{10'000};          ///< TCP connect to the door BBS
  ms doorAnswer{15'000};        ///< the door BBS's RLogin answer
  ms doorWrite{60'000};         ///< keys the door BBS does not take in this time: it has stopped reading
  /// A play that ends within shortPlay of the door BBS's answer showed the player nothing but its
  /// last words (a full BBS, a wrong door code: one line, then it closes); so does a play that
  /// ends with the hub's own "games server" message. That screen stays lastScreen before the menu
  /// is drawn over it (or the session ends), unless a key comes first: the key then goes on to the
  /// menu as any key typed after a door does. A longer game gets no such pause: the player ended it
  /// and expects the menu at once, and its goodbye screen has been on show for as long as the door
  /// chose to show it.
  ms shortPlay{5'000};
  ms lastScreen{3'000};         ///< how long such a last screen stays
  ms watch{1'000};              ///< between two looks at hub.json, the disconnect requests and the status
  ms stopGrace{5'000};          ///< a stop waits this long for the sessions to end, then exits anyway
};

}  // namespace hub
