// The door menu: draws the open doors on the player's terminal and waits for a key. A hub of up to
// 16 enabled doors without sections gets the one classic screen; a larger hub, or one whose doors
// have sections, gets screens of two columns and pages that fit 80x24 (menu_screens.h), a screen
// of sections, a search by name, and the count of players in each door.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/stream.h"
#include "src/hub/session/menu_screens.h"
#include "src/hub/store/records.h"

namespace hub::session {

/// The doors of the classic screen: the enabled doors in menu order, at most one per key.
std::vector<store::Door> menuDoors(const store::Hub& hub);

/// The classic screen, as it is sent in one write: one door per line.
std::string menuScreen(std::string_view hubName, std::string_view playerID, const std::vector<store::Door>& doors);

/// The screen a menu opens on for a player who has not been in it yet (hub as loaded).
std::string menuOpening(const store::Hub& hub, std::string_view playerID);

/// What a chunk of keys decides among count doors of the classic screen: the index of the chosen
/// door, -1 for Q, or std::nullopt when nothing in the chunk decides. Sets key to the deciding
/// character (upper case). Escape sequences decide nothing.
std::optional<int> menuChoice(std::string_view chunk, size_t count, char& key);

/// Who plays which door now: the number of players in each door by lower-cased door code.
using playingNow = std::function<std::map<std::string, long>()>;

/// Shows the menu on channel and waits for a choice among the keys read through keys (a reader of
/// the same channel). Returns the chosen door, or none when the player pressed Q, pressed no key
/// for idle (the idle line written, and *idledOut set when given: the line is the session's last
/// words), or has gone. place is where the player is in the menu: the menu opens there and
/// leaves it where the door was chosen, so that the next menu of the session comes back to it.
std::optional<store::Door> menu(base::Stream& channel, base::BufReader& keys, const store::Hub& hub,
                                const store::Player& player, std::chrono::milliseconds idle, menuPlace& place,
                                const playingNow& playing, bool* idledOut = nullptr);

/// The menu of a player who has not been in it yet, with nobody shown playing.
std::optional<store::Door> menu(base::Stream& channel, base::BufReader& keys, const store::Hub& hub,
                                const store::Player& player, std::chrono::milliseconds idle,
                                bool* idledOut = nullptr);

}  // namespace hub::session
