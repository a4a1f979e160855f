// players.json as the store loads it. Properties as for hub.json: what loads writes back as a file
// that loads again to the very same bytes; what does not load gives an error; and the store's
// reader agrees with the first, document-based reader on every input (the same players, or the
// same error text).
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "src/hub/store/json_format.h"
#include "src/hub/store/json_reader_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  hub::Players players;
  base::Error err = hub::decodePlayers(text, players);
  hub::Players reference;
  base::Error referenceErr = hub::referenceDecodePlayers(text, reference);
  if (err.message() != referenceErr.message()) {
    std::fprintf(stderr, "reader: %s\nfirst reader: %s\n", err.message().c_str(), referenceErr.message().c_str());
  }
  fuzz::check(err.message() == referenceErr.message(), "both readers fail alike");
  if (err) {
    fuzz::check(!err.message().empty(), "a failed load says why");
    return 0;
  }
  std::string written = hub::encodePlayers(players);
  fuzz::check(written == hub::encodePlayers(reference), "both readers read the same players");
  hub::Players again;
  err = hub::decodePlayers(written, again);
  if (err) std::fprintf(stderr, "%s\n%s\n", written.c_str(), err.message().c_str());
  fuzz::check(!err, "the written file loads");
  fuzz::check(hub::encodePlayers(again) == written, "the written file loads to the same bytes");
  return 0;
}
