// The program's main work, in a file of its own: it brings in the SSH client, which the relay's
// tests replace with a fake hub.
#include <fmt/format.h>

#include "src/base/log.h"
#include "src/base/quote.h"
#include "src/base/version.h"
#include "src/connector/relay.h"
#include "src/connector/tunnel.h"
#include "src/os/os.h"
#include "src/os/stop.h"

namespace connector {
namespace {

// How long a stop waits for the relays to tell their players and end; then the process ends.
constexpr std::chrono::milliseconds kStopGrace{5'000};

}  // namespace

base::Error checkLocalPort(const config& cfg, const std::string& path) {
  int port = parsePort(cfg.LocalPort);
  if (port >= 1) return base::Error();
  return base::Error(
      fmt::format("{}: local_port {} is not a port number (1 to 65535)", path, base::quote(cfg.LocalPort)));
}

base::Error refuseRoot(const config& cfg, const std::string& settingsPath) {
  const std::string folder = os::folderOf(cfg.KnownHosts);
  std::string owner = os::otherOwnerForRoot(folder);
  if (owner.empty()) return base::Error();
  return base::Error(fmt::format(
      "the connector's folder {0} belongs to {1}: as root this would leave files there that the service cannot "
      "read; run it as {1}, e.g. sudo -u {1} quorvel-connector {2}",
      folder, owner, settingsPath));
}

base::Error run(const std::string& settingsPath, const timing& tm,
                const std::function<void(std::function<void(const std::string& why)>)>& stop) {
  base::Result<config> cfg = loadConfig(settingsPath);
  if (!cfg.ok()) return cfg.error();
  if (base::Error err = checkRLoginPort(*cfg, settingsPath)) return err;
  if (base::Error err = checkLocalPort(*cfg, settingsPath)) return err;
  if (base::Error err = refuseRoot(*cfg, settingsPath)) return err;
  tunnel hub(*cfg, tm);
  relayServer server(*cfg, hub, tm);
  if (base::Error err = server.listen(); err) return err;
  base::log("quorvel-connector {}: system {}, listening on {}, hub {}:{}", base::kVersion, cfg->Tag,
            joinAddress(cfg->LocalIf, cfg->LocalPort), cfg->SSHHost, cfg->SSHPort);

  std::function<void(const std::string&)> stopNow = [&server](const std::string& why) {
    base::log("Stop requested ({})", why);
    server.shutDown();
  };
  std::unique_ptr<os::StopWatcher> watcher;
  if (stop) {
    stop(stopNow);  // a service: its runner stops us
  } else {
    base::Result<std::unique_ptr<os::StopWatcher>> watching = os::StopWatcher::start(
        {.stop = stopNow,
         .ignored = [](const std::string& why) { base::log("{} ignored (not in a terminal)", why); }});
    if (watching.ok()) {
      watcher = std::move(*watching);
    } else {
      base::log("{}", watching.error().message());  // the signals then end the process at once
    }
  }
  server.serve();  // returns once stopped
  if (!server.drain(kStopGrace)) {
    base::log("Stopped; some relays had not ended after {}s", kStopGrace.count() / 1000);
    if (watcher) watcher->stopped();
    os::exitNow(0);
  }
  base::log("Stopped");
  if (watcher) watcher->stopped();
  return base::Error();
}

}  // namespace connector
