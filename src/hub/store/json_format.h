// The JSON form of hub.json and players.json. The writer produces the files' exact bytes: two-space
// indentation, keys in record order, empty optional keys left out, map keys in byte order,
// "<" ">" "&" as \u003c \u003e \u0026, invalid UTF-8 as \ufffd, RFC 3339 UTC times, a final line
// break. The reader is lenient as the files require: keys match without regard to case, unknown
// keys are ignored, missing keys and nulls keep what the value held; a value of the wrong JSON type
// or malformed JSON fails the whole read.
#pragma once

#include <string>
#include <string_view>

#include "src/base/error.h"
#include "src/hub/store/records.h"

namespace hub {

/// The text of hub.json for hub, with its final line break.
std::string encodeHub(const Hub& hub);
/// The text of players.json for players, with its final line break.
std::string encodePlayers(const Players& players);

/// text as a JSON string literal, escaped as the files write it.
std::string jsonQuote(std::string_view text);

/// Reads a hub.json text over hub. On an error hub may be partly changed.
base::Error decodeHub(std::string_view text, Hub& hub);
/// Reads a players.json text over players (entries in the text replace those of the same key).
/// On an error players may be partly changed.
base::Error decodePlayers(std::string_view text, Players& players);

}  // namespace hub
