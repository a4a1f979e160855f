// The first reader of hub.json and players.json, over a whole insertion-ordered document: quadratic
// in the number of keys of one object, so not for the store. Only the fuzzers and the tests use it,
// to check decodeHub and decodePlayers against it on every input: both must give the same records
// or the same error text.
#pragma once

#include <string_view>

#include "src/base/error.h"
#include "src/hub/store/records.h"

namespace hub::store {

/// As decodeHub, by the first reader. For checking only.
base::Error referenceDecodeHub(std::string_view text, Hub& hub);
/// As decodePlayers, by the first reader. For checking only.
base::Error referenceDecodePlayers(std::string_view text, Players& players);

}  // namespace hub::store
