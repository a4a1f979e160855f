// players.json as the store loads it. Properties as for hub.json: what loads writes back as a file
// that loads again to the very same bytes; what does not load gives an error; and the store's
// reader agrees with the first, document-based reader on every input (the same players, or the
// same error text). A text written over an earlier one, changing, removing and adding the players
// it names, is byte for byte the text written whole, and so is its layout.
#include <cstdint>
#include <map>
#include <string>

#include "fuzz/fuzz_support.h"
#include "src/hub/store/json_format.h"
#include "src/hub/store/reference/json_reader_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  hub::store::Players players;
  base::Error err = hub::store::decodePlayers(text, players);
  hub::store::Players reference;
  base::Error referenceErr = hub::store::referenceDecodePlayers(text, reference);
  if (err.message() != referenceErr.message()) {
    std::fprintf(stderr, "reader: %s\nfirst reader: %s\n", err.message().c_str(), referenceErr.message().c_str());
  }
  fuzz::check(err.message() == referenceErr.message(), "both readers fail alike");
  if (err) {
    fuzz::check(!err.message().empty(), "a failed load says why");
    return 0;
  }
  std::string written = hub::store::encodePlayers(players);
  fuzz::check(written == hub::store::encodePlayers(reference), "both readers read the same players");
  hub::store::Players again;
  err = hub::store::decodePlayers(written, again);
  if (err) std::fprintf(stderr, "%s\n%s\n", written.c_str(), err.message().c_str());
  fuzz::check(!err, "the written file loads");
  fuzz::check(hub::store::encodePlayers(again) == written, "the written file loads to the same bytes");

  hub::store::PlayersLayout layout;
  std::string earlier;
  hub::store::encodePlayers(players, earlier, &layout);
  hub::store::Players changed = players;
  std::map<std::string, bool> named;
  size_t i = 0;
  for (const auto& [key, player] : players) {
    switch (data[i++ % size] % 4) {  // what happens to this player, chosen by the input's bytes
      case 1:
        changed[key].Name += "<";
        named[key] = true;
        break;
      case 2:
        changed.erase(key);
        named[key] = true;
        break;
      case 3: {
        std::string added = key + "!";
        named.emplace(added, players.count(added) > 0);
        changed[added].Alias = player.Alias;
        break;
      }
      default:
        break;
    }
  }
  std::string over;
  fuzz::check(hub::store::encodePlayersOver(changed, earlier, layout, named, over), "the earlier text lines up");
  hub::store::PlayersLayout whole;
  std::string wholeText;
  hub::store::encodePlayers(changed, wholeText, &whole);
  fuzz::check(over == wholeText, "written over the earlier text, the same bytes as written whole");
  fuzz::check(layout.keys == whole.keys && layout.entries == whole.entries, "and the same layout");
  return 0;
}
