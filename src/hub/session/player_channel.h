// A player's channel as a session sees it, and the one thing a session holds: a byte stream with
// a read deadline and a bounded write, plus the few things only a player's channel does (its
// start marked, its output waited for, a last line and the close, a game carried to the door BBS).
// The hub's SSH front gives each session one over an SSH channel (front/ssh_player_channel.h);
// nothing here knows of SSH.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "src/base/stream.h"
#include "src/net/tcp.h"

namespace hub::session {

/// How a game ended.
enum class GameEnd {
  door,     ///< the door's end (or a door that took none of the player's keys for doorWrite)
  player,   ///< the player's end, or the channel's
  stopped,  ///< the watch's fromDoor kept back some of the door's bytes
};

/// What a game's relay shows of the bytes as they pass, on whatever thread carries them: quick
/// hooks that must not use the channel; what they keep is the session's to read once the game has
/// ended. Either may be empty.
struct GameWatch {
  /// The player's keys as they are taken for the door.
  std::function<void(std::string_view)> fromPlayer;
  /// The door's output before it goes to the player: how many of its bytes go (from the first).
  /// Fewer than all ends the game (GameEnd::stopped) once those have been written.
  std::function<size_t(std::string_view)> fromDoor;
};

/// The text of a last line as closeWithLine writes it.
std::string lastLineText(const std::string& line);

/// The hooks of a player's channel: base::Stream's reads (with a deadline) and writes, and these.
/// A write waits for room at most the channel's write limit (the hub's door write limit): past it
/// the write fails and the channel ends as if it had closed, so that a terminal that reads
/// nothing cannot hold its session for ever.
class playerChannel : public base::Stream {
 public:
  /// The RLogin start has been read (or has failed): the channel no longer counts among those
  /// waiting for their start.
  virtual void markStarted() = 0;
  /// Waits until what was written has gone towards the player, the channel has ended, or limit
  /// has passed.
  virtual void waitSent(std::chrono::milliseconds limit) = 0;
  /// The hub's last words, the one way the hub ends a channel after a line of its own: writes
  /// lastBytes (may be empty: the line went out before) as the channel's last bytes, without
  /// waiting for room (a player whose terminal has stopped reading must not hold up a stop), and
  /// closes the channel for the session at once (reads and writes fail, a game ends), while it
  /// stays open towards the player for hold more: a member BBS clears the screen as soon as the
  /// channel closes, and the line must be readable first. Never waits, so that a stop tells every
  /// player at once and their holds run together. A channel closed already keeps its own close.
  virtual void closeHolding(std::string_view lastBytes, std::chrono::milliseconds hold) = 0;
  /// closeHolding with line between CR LF pairs.
  void closeWithLine(const std::string& line, std::chrono::milliseconds hold) {
    closeHolding(lastLineText(line), hold);
  }
  /// Carries the game between the channel and door, the door BBS's connection, until one side
  /// ends, showing the bytes to watch. The keys the channel holds go to the door first; a door that
  /// takes none of the player's keys for doorWrite ends the game (GameEnd::door). Every end but the
  /// player's leaves the channel open, with no EOF and the keys the door did not take still in it,
  /// for the menu. The session's thread waits here; nothing else reads or writes the channel meanwhile.
  virtual GameEnd carryGame(net::TcpConn& door, std::chrono::milliseconds doorWrite, GameWatch watch) = 0;
};


}  // namespace hub::session
