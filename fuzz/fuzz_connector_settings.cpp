// The connector's settings reader. Properties: a file that loads has its four required values, a
// trimmed value in every field and an upper-case tag; one that does not load names the path and
// what is missing; a byte-order mark in front changes nothing.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "src/base/quote.h"
#include "src/connector/config.h"

namespace {

bool sameConfig(const connector::config& a, const connector::config& b) {
  return a.Tag == b.Tag && a.User == b.User && a.Password == b.Password && a.LocalIf == b.LocalIf &&
         a.LocalPort == b.LocalPort && a.SSHHost == b.SSHHost && a.SSHPort == b.SSHPort && a.RHost == b.RHost &&
         a.RPort == b.RPort && a.KnownHosts == b.KnownHosts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string path = "bbs/quorvel-connector.ini";
  base::Result<connector::config> got = connector::parseConfig(text, path);
  // With a mark in front (only one is skipped: a text that has its own gets it doubled, so compare
  // against the text as it is).
  const std::string mark = "\xef\xbb\xbf";
  base::Result<connector::config> marked =
      text.substr(0, 3) == mark ? connector::parseConfig(text, path) : connector::parseConfig(mark + std::string(text), path);
  fuzz::check(got.ok() == marked.ok(), "a byte-order mark changes nothing");
  if (!got.ok()) {
    fuzz::check(got.error().message().rfind(path + ": missing ", 0) == 0, "the error names the path and the keys");
    fuzz::check(got.error().message() == marked.error().message(), "a byte-order mark changes nothing");
    return 0;
  }
  const connector::config& c = *got;
  fuzz::check(sameConfig(c, *marked), "a byte-order mark changes nothing");
  fuzz::check(!c.Tag.empty() && !c.User.empty() && !c.Password.empty() && !c.SSHHost.empty(), "required values given");
  for (const std::string* v : {&c.Tag, &c.User, &c.Password, &c.LocalIf, &c.LocalPort, &c.SSHHost, &c.SSHPort,
                               &c.RHost, &c.RPort}) {
    fuzz::check(!v->empty() && base::trimSpace(*v) == *v, "values are trimmed and never empty");
    fuzz::check(v->find('\n') == std::string::npos, "a value stays on its line");
  }
  for (char ch : c.Tag) fuzz::check(!(ch >= 'a' && ch <= 'z'), "the tag is upper case");
  return 0;
}
