// What the hub watches of a game's bytes as they pass between the player and the door BBS: the
// player's last key, told apart from the terminal's own replies, and the door BBS's refusal of the
// hub's login, caught before its password prompt or its new-user registration reaches the player.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "src/hub/session/timing.h"

namespace hub::session {

/// When the player last pressed a key. A terminal answers the door BBS's questions on its own: a
/// cursor position report (ESC [ row ; col R, also with "?"), a device attributes answer (ESC [ ? … c)
/// and NUL bytes are not keys. A sequence cut between two reads is put together; an escape
/// sequence that is not a reply (an arrow key, a function key) or a lone ESC is a key.
class KeyClock {
 public:
  using Clock = std::chrono::steady_clock;

  /// The player's bytes, as they arrived at now.
  void saw(std::string_view bytes, Clock::time_point now);
  /// When the last key came; none while the player has pressed none.
  std::optional<Clock::time_point> lastKey() const;

 private:
  enum class State { plain, escape, sequence };
  State state_ = State::plain;
  Clock::time_point escapeAt_{};  // when the ESC of an unfinished sequence came
  std::optional<Clock::time_point> lastKey_;
};

/// Looks at the door BBS's first bytes for its refusal of the hub's login: Synchronet answers a
/// wrong password with "Invalid Logon" and a "Password:" prompt, and an unknown account with
/// "UNKNOWN USER" and its new-user registration. Neither may reach the player.
class LogonWatch {
 public:
  /// How far into the door BBS's output it looks: its banner, the terminal detection and the
  /// refusal come long before this; a game's own text, past it, is never taken for a refusal.
  static constexpr size_t kWatched = 4096;

  /// Of bytes (the next of the door BBS's output), how many go on to the player: all, or, when a
  /// refusal's text ends within them, those before where it begins.
  size_t pass(std::string_view bytes);
  /// The refusal's text once seen ("Invalid Logon", "UNKNOWN USER"), else empty.
  std::string_view refusal() const { return refusal_; }

 private:
  size_t seen_ = 0;   // bytes looked at
  std::string tail_;  // the last bytes looked at, for a text cut between two reads
  std::string_view refusal_;
};

/// Whether the door's last screen stays before the menu is drawn over it (or the session ends):
/// yes when the door ended without the player having ended it. The player ended it when the play
/// lasted longer than the short-play limit plus the door BBS's terminal detection (Synchronet waits
/// up to 5 s for a terminal that never answers its cursor-position query before the door starts)
/// and the player's last key came within playerEnded before the door closed. Keys typed while the
/// door started do not make a door that ends at once the player's doing, and a door that ends on
/// its own after a while ("TIME UP") keeps its words on screen.
bool keepLastScreen(std::chrono::steady_clock::duration lasted, std::optional<KeyClock::Clock::time_point> lastKey,
                    KeyClock::Clock::time_point closed, const Timing& timing);

}  // namespace hub::session
