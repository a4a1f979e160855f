// hub.json as the store loads it: the text read over the defaults. Properties: a text that loads
// writes back as a file that loads again to the very same bytes (what a transaction writes, the
// next one reads without loss); a text that does not load gives an error and nothing else.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "src/hub/store/json_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  hub::Hub h = hub::defaultHub();
  if (base::Error err = hub::decodeHub(text, h)) {
    fuzz::check(!err.message().empty(), "a failed load says why");
    return 0;
  }
  std::string written = hub::encodeHub(h);
  hub::Hub again = hub::defaultHub();
  base::Error err = hub::decodeHub(written, again);
  if (err) std::fprintf(stderr, "%s\n%s\n", written.c_str(), err.message().c_str());
  fuzz::check(!err, "the written file loads");
  fuzz::check(hub::encodeHub(again) == written, "the written file loads to the same bytes");
  return 0;
}
