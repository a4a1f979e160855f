// The program's main work, in a file of its own: it brings in the SSH client, which the relay's
// tests replace with a fake hub.
#include "src/base/log.h"
#include "src/base/version.h"
#include "src/connector/relay.h"

namespace connector {

base::Error run(const std::string& settingsPath, const timing& tm) {
  base::Result<config> cfg = loadConfig(settingsPath);
  if (!cfg.ok()) return cfg.error();
  if (base::Error err = checkRLoginPort(*cfg, settingsPath)) return err;
  tunnel hub(*cfg, tm);
  relayServer server(*cfg, hub, tm);
  if (base::Error err = server.listen(); err) return err;
  base::log("quorvel-connector {}: system {}, listening on {}, hub {}:{}", base::kVersion, cfg->Tag,
            joinAddress(cfg->LocalIf, cfg->LocalPort), cfg->SSHHost, cfg->SSHPort);
  server.serve();  // returns only after stop(), which nothing in the program calls
  return base::Error();
}

}  // namespace connector
