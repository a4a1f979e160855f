// The player's keys, read straight from the channel by the session's own thread: what arrived
// together comes as one chunk, and a wait ends at its deadline (the menu's idle limit, the pause on
// a last screen) with the channel as it was, so the next reader (the menu, a game's bridge) takes
// up where this one left.
#pragma once

#include <chrono>
#include <string>

#include "src/base/stream.h"

namespace hub::session {

/// What a wait for the player's keys gave.
enum class KeysRead {
  typed,     ///< keys came
  gone,      ///< the channel has ended or failed: the player has gone
  timedOut,  ///< the deadline passed first
};

/// Waits until deadline for the player's next keys and takes what arrived together (what the
/// reader holds, or one read of the channel).
KeysRead readKeys(base::BufReader& reader, std::string& keys, std::chrono::steady_clock::time_point deadline);

/// Waits until a key is there (left in the reader for whoever reads next), the player has gone, or
/// deadline has passed.
void waitForKey(base::BufReader& reader, std::chrono::steady_clock::time_point deadline);

}  // namespace hub::session
