// players.json as the store loads it. Properties as for hub.json: what loads writes back as a file
// that loads again to the very same bytes; what does not load gives an error.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "src/hub/store/json_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  hub::Players players;
  if (base::Error err = hub::decodePlayers(text, players)) {
    fuzz::check(!err.message().empty(), "a failed load says why");
    return 0;
  }
  std::string written = hub::encodePlayers(players);
  hub::Players again;
  base::Error err = hub::decodePlayers(written, again);
  if (err) std::fprintf(stderr, "%s\n%s\n", written.c_str(), err.message().c_str());
  fuzz::check(!err, "the written file loads");
  fuzz::check(hub::encodePlayers(again) == written, "the written file loads to the same bytes");
  return 0;
}
