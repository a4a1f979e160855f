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
  ms watch{1'000};              ///< between two looks at hub.json, the disconnect requests and the status
  ms stopGrace{5'000};          ///< a stop waits this long for the sessions to end, then exits anyway
};

}  // namespace hub
