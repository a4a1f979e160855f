// The known-hosts reader: the input is the file as a person may have edited it. The hub at
// "hub.example.org:2022" presents a key twice. Properties: the second answer is the first one (a key
// trusted once stays trusted, a refused one stays refused); a trust writes the file anew with every
// line kept in order, but for lines of this hub that hold no complete key, and the new key's line
// last; a refusal leaves it unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "src/base/log.h"
#include "src/connector/host_key_check.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

char folder[] = "/tmp/quorvel-fuzz-XXXXXX";  // made once; removed at exit with its one file
char file[sizeof folder + 32];

const char* knownHostsPath() {
  static bool made = [] {
    if (!::mkdtemp(folder)) std::abort();
    std::snprintf(file, sizeof file, "%s/quorvel_known_hosts", folder);
    std::atexit([] {
      ::unlink(file);
      ::rmdir(folder);
    });
    base::setLogFile(std::fopen("/dev/null", "w"));  // "Trusting hub key ..." on every run is noise
    return true;
  }();
  (void)made;
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = knownHostsPath();
  const std::string before(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << before;
  }
  const connector::hostKey key{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIBj0m7wCqAzWqnh3ybULI7dsA7LjyR5XNGUqWMMBeo3c",
                               "SHA256:x"};
  connector::hostKeyCheckFn check = connector::hostKeyCheck(path);
  base::Error first = check("hub.example.org:2022", key);
  std::string after = readFile(path);
  base::Error second = check("hub.example.org:2022", key);
  fuzz::check(static_cast<bool>(first) == static_cast<bool>(second), "the second answer is the first");
  fuzz::check(readFile(path) == after, "a known key is not written again");
  if (first) {
    fuzz::check(after == before, "a refusal leaves the file unchanged");
    fuzz::check(first.message().find("CHANGED") != std::string::npos, "the refusal says the key changed");
    return 0;
  }
  if (after == before) return 0;  // the key was known
  const std::string added = "hub.example.org:2022 " + key.typeName + " " + key.base64 + "\n";
  fuzz::check(after.size() >= added.size() && after.compare(after.size() - added.size(), added.size(), added) == 0,
              "the trusted key's line comes last");
  std::string_view rest(after.data(), after.size() - added.size());
  std::string_view lines = before;
  while (!lines.empty()) {
    size_t end = lines.find('\n');
    std::string line(lines.substr(0, end));
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
    line += '\n';  // a last line without its line feed gets one before the new line
    if (rest.substr(0, line.size()) == line) {
      rest.remove_prefix(line.size());
    } else {
      fuzz::check(line.find("hub.example.org:2022") != std::string::npos, "only this hub's lines are dropped");
    }
  }
  fuzz::check(rest.empty(), "nothing but the old lines and the new one");
  return 0;
}
