// The known-hosts reader: the input is the file as a person may have edited it. The hub at
// "hub.example.org:2022" presents a key twice. Properties: the second answer is the first one (a key
// trusted once stays trusted, a refused one stays refused); the file only ever grows by whole lines
// at its end; a refusal leaves it unchanged.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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
  fuzz::check(after.rfind(before, 0) == 0, "the file only grows at its end");
  fuzz::check(after == before || after.back() == '\n', "a new line is a whole line");
  return 0;
}
