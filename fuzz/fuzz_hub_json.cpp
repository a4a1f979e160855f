// hub.json as the store loads it: the text read over the defaults. Properties: a text that loads
// writes back as a file that loads again to the very same bytes (what a transaction writes, the
// next one reads without loss); a text that does not load gives an error and nothing else; and the
// store's reader agrees with the first, document-based reader on every input (the same records, or
// the same error text).
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "src/hub/store/json_format.h"
#include "src/hub/store/reference/json_reader_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  hub::store::Hub h = hub::store::defaultHub();
  base::Error err = hub::store::decodeHub(text, h);
  hub::store::Hub reference = hub::store::defaultHub();
  base::Error referenceErr = hub::store::referenceDecodeHub(text, reference);
  if (err.message() != referenceErr.message()) {
    std::fprintf(stderr, "reader: %s\nfirst reader: %s\n", err.message().c_str(), referenceErr.message().c_str());
  }
  fuzz::check(err.message() == referenceErr.message(), "both readers fail alike");
  if (err) {
    fuzz::check(!err.message().empty(), "a failed load says why");
    return 0;
  }
  std::string written = hub::store::encodeHub(h);
  fuzz::check(written == hub::store::encodeHub(reference), "both readers read the same records");
  hub::store::Hub again = hub::store::defaultHub();
  err = hub::store::decodeHub(written, again);
  if (err) std::fprintf(stderr, "%s\n%s\n", written.c_str(), err.message().c_str());
  fuzz::check(!err, "the written file loads");
  fuzz::check(hub::store::encodeHub(again) == written, "the written file loads to the same bytes");
  return 0;
}
