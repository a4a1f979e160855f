// The door menu: draws the list of open doors on the player's terminal and waits for a key.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/stream.h"
#include "src/hub/store/records.h"

namespace hub::session {

/// The menu's keys, in order: the digits 1 to 9, then A to Z without Q (Q returns to the BBS).
inline constexpr std::string_view kMenuKeys = "123456789ABCDEFGHIJKLMNOPRSTUVWXYZ";

/// The doors the menu offers: the enabled doors in menu order, at most one per key.
std::vector<store::Door> menuDoors(const store::Hub& hub);

/// The whole menu screen, as it is sent in one write.
std::string menuScreen(std::string_view hubName, std::string_view playerID, const std::vector<store::Door>& doors);

/// What a chunk of keys decides among count doors: the index of the chosen door, -1 for Q, or
/// std::nullopt when nothing in the chunk decides. Sets key to the deciding character (upper case).
std::optional<int> menuChoice(std::string_view chunk, size_t count, char& key);

/// Shows the menu on channel and waits for a choice among the keys read through keys (a reader of
/// the same channel). Returns the chosen door, or none when the player pressed Q, pressed no key
/// for idle (the idle line written, and *idledOut set when given: the line is the session's last
/// words), or has gone.
std::optional<store::Door> menu(base::Stream& channel, base::BufReader& keys, const store::Hub& hub,
                                const store::Player& player, std::chrono::milliseconds idle,
                                bool* idledOut = nullptr);

}  // namespace hub::session
