// The program's main work, in a file of its own: it brings in the SSH client, which the relay's
// tests replace with a fake hub.
#include <cstdlib>

#include "src/base/log.h"
#include "src/connector/relay.h"

namespace connector {
namespace {

[[noreturn]] void fatal(const base::Error& err) {
  base::logLine(err.message());
  std::exit(1);
}

}  // namespace

void run(const std::string& settingsPath, const timing& tm) {
  base::Result<config> cfg = loadConfig(settingsPath);
  if (!cfg.ok()) fatal(cfg.error());
  tunnel hub(*cfg, tm);
  relayServer server(*cfg, hub, tm);
  if (base::Error err = server.listen(); err) fatal(err);
  base::log("quorvel-connector {}: system {}, listening on {}, hub {}:{}", kVersion, cfg->Tag,
            joinAddress(cfg->LocalIf, cfg->LocalPort), cfg->SSHHost, cfg->SSHPort);
  server.serve();
  std::exit(0);  // serve() returns only after stop(), which nothing in the program calls
}

}  // namespace connector
