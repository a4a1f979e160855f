// The hub's SSH server before login: the server of src/ssh with the hub's settings and limits and
// its own libssh callbacks (password, channel open, global requests), fed one client's bytes over a
// socket pair. Input: the client's version text up to the first line feed (made into a valid
// "SSH-2.0-" line), then everything the client sends: key exchange, user authentication, channel
// opens. The seed corpus holds real clients' handshakes (fuzz/record_ssh_preauth), which the
// server's fixed random numbers let it decrypt again, so mutations start past key exchange.
// At the end the run prints how far the inputs got (password checks, accepted passwords, logins,
// channels): that is how we know the corpus reaches the password callback. The test PreauthCorpus
// checks it for each seed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/harness/ssh_preauth.h"

namespace {

fuzz::PreauthServer* server = nullptr;

void report() {
  if (server == nullptr) return;
  const fuzz::PreauthCounts& c = server->counts();
  std::fprintf(stderr, "preauth: %ld password checks (%ld accepted), %ld logins, %ld channels\n",
               c.passwordChecks.load(), c.passwordsAccepted.load(), c.logins.load(), c.channels.load());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (server == nullptr) {
    auto created = fuzz::PreauthServer::create(false);
    if (!created.ok()) {
      std::fprintf(stderr, "%s\n", created.error().message().c_str());
      std::abort();
    }
    server = created->release();  // lives as long as the process
    std::atexit(report);
  }
  (void)server->replay(fuzz::clientBytes(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
