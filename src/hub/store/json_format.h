// The JSON form of hub.json and players.json. The writer produces the files' exact bytes: two-space
// indentation, keys in record order, empty optional keys left out, map keys in byte order,
// "<" ">" "&" as \u003c \u003e \u0026, invalid UTF-8 as \ufffd, RFC 3339 UTC times, a final line
// break. The reader is lenient as the files require: keys match without regard to case, unknown
// keys are ignored, missing keys and nulls keep what the value held; a value of the wrong JSON type
// or malformed JSON fails the whole read.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/base/error.h"
#include "src/hub/store/records.h"

namespace hub::store {

/// Where a piece lies in a text: its first byte and the byte after its last.
using Span = std::pair<size_t, size_t>;

/// The text of hub.json for hub, with its final line break.
std::string encodeHub(const Hub& hub);
/// The text of players.json for players, with its final line break.
std::string encodePlayers(const Players& players);


/// Where each player's entry lies in a players.json text that encodePlayers wrote: the players'
/// keys in the text's order (their byte order) and, for each, the span of its entry (from the
/// opening quote of its key to the closing brace of its object).
struct PlayersLayout {
  std::vector<std::string> keys;
  std::vector<Span> entries;
};

/// As encodePlayers, written into out: what out held is dropped and its memory used again, so a
/// large text written over the last one costs no fresh memory. layout, when given, gets the text's.
void encodePlayers(const Players& players, std::string& out, PlayersLayout* layout);
/// One entry of players.json as encodePlayers writes it: the quoted key, ": " and the player.
std::string encodePlayerEntry(std::string_view key, const Player& player);
/// The text of players.json for players, written into out as encodePlayers does, made from old,
/// the text that encodePlayers wrote for an earlier state, whose layout comes in: the players whose
/// keys are in changed are written afresh (changed tells whether old held an entry for the key;
/// such a player may be gone now), the text between them is copied from old, so that the work is
/// that of the changed players and a copy, whatever the number of players. Byte for byte what
/// encodePlayers gives, provided no player outside changed was added, removed or altered. layout
/// leaves as the new text's; false (layout then emptied, out holding nothing of use) when old and
/// players plainly don't line up.
bool encodePlayersOver(const Players& players, std::string_view old, PlayersLayout& layout,
                       const std::map<std::string, bool>& changed, std::string& out);

/// text as a JSON string literal, escaped as the files write it.
std::string jsonQuote(std::string_view text);

/// Reads a hub.json text over hub. On an error hub may be partly changed.
base::Error decodeHub(std::string_view text, Hub& hub);
/// Reads a players.json text over players (entries in the text replace those of the same key).
/// On an error players may be partly changed.
base::Error decodePlayers(std::string_view text, Players& players);

}  // namespace hub::store
