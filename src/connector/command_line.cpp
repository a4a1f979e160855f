#include "src/connector/command_line.h"

#include <filesystem>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "src/base/log.h"
#include "src/base/quote.h"
#include "src/base/version.h"
#include "src/connector/check.h"
#include "src/connector/config.h"
#include "src/connector/relay.h"
#include "src/connector/tunnel.h"
#include "src/os/log_file.h"
#include "src/os/os.h"
#include "src/service/service.h"

namespace connector {
namespace {

// The settings path made absolute against the working directory, and cleaned.
base::Result<std::string> absolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::u8path(path), ec);
  if (ec) return base::Error(fmt::format("{}: {}", path, ec.message()));
  std::u8string u8 = abs.lexically_normal().u8string();
  return std::string(u8.begin(), u8.end());
}

constexpr const char* kService = "QuorvelConnector";

// A settings or listen error of the relay: a fatal log line, exit status 1.
int fatal(const base::Error& err) {
  base::logErrorLine(err.message());
  return 1;
}

}  // namespace

base::Result<std::string> serviceCmd(const std::vector<std::string>& args) {
  if (args.empty()) return base::Error("usage: quorvel-connector service install [ini] | remove | start | stop");
  const std::string& sub = args[0];
  if (sub == "install") {
    base::Result<std::string> path = absolutePath(args.size() > 1 ? args[1] : defaultINI());
    if (!path.ok()) return path.error();
    // A broken or missing settings file stops the installation.
    base::Result<config> cfg = loadConfig(*path);
    if (!cfg.ok()) return cfg.error();
    if (base::Error err = checkRLoginPort(*cfg, *path)) return err;
    if (base::Error err = checkLocalPort(*cfg, *path)) return err;
    // On Linux the service runs as the owner of the settings' folder, where it also keeps the
    // hub's trusted key, rather than as root.
    std::string user = os::ownerName(os::folderOf(*path));
    if (user == "root") user.clear();
    service::Definition def{kService, "Quorvel Connector", "Connects this BBS to a Quorvel", {*path}, user};
    // Its unit may write only the folder of the hub's trusted key (Linux).
    base::Result<std::string> keys = absolutePath(cfg->KnownHosts);
    if (!keys.ok()) return keys.error();
    def.writable = {os::folderOf(*keys)};
    def.lowPort = parsePort(cfg->LocalPort) > 0 && parsePort(cfg->LocalPort) < 1024;
    std::string manual;
    if (base::Error err = service::Install(def, &manual)) return err;
    if (!manual.empty()) return manual;
    return installedText(kService, *path, user);
  }
  if (sub == "remove") {
    if (base::Error err = service::Remove(kService)) return err;
    return std::string("Removed the service.\n");
  }
  if (sub == "start" || sub == "stop") {
    base::Error err = sub == "start" ? service::Start(kService) : service::Stop(kService);
    if (err) return err;
    return std::string();
  }
  return base::Error(fmt::format("unknown service command {}", base::quote(sub)));
}

int commandLine(const std::vector<std::string>& args, FILE* out, FILE* err) {
  std::string path = args.empty() ? defaultINI() : args[0];
  if (!args.empty()) {
    const std::string& first = args[0];
    if (first == "-h" || first == "help" || first == "--help") {
      fmt::print(out, "{}", usageText());
      return 0;
    }
    if (first == "-v" || first == "version" || first == "--version") {
      fmt::print(out, "quorvel-connector {}\n", base::kVersion);
      return 0;
    }
    if (first == "check") {
      if (args.size() > 2) {
        fmt::print(err, "quorvel-connector: usage: quorvel-connector check [ini]\n");
        return 1;
      }
      return check(args.size() > 1 ? args[1] : defaultINI(), out);
    }
    if (first == "service") {
      base::Result<std::string> done = serviceCmd(std::vector<std::string>(args.begin() + 1, args.end()));
      if (!done.ok()) {
        fmt::print(err, "quorvel-connector: {}\n", done.error().message());
        return 1;
      }
      fmt::print(out, "{}", *done);
      return 0;
    }
  }
  if (!service::IsService()) {
    if (base::Error e = run(path)) return fatal(e);
    return 0;
  }
  // Started by the Windows service manager: the log goes to quorvel-connector.log beside the
  // settings file (left on standard error when the file cannot be opened). It rotates at 10 MiB,
  // keeping .1 to .5; this function never returns, so the file outlives every log line.
  os::LogFile logFile(besideFile(path, "quorvel-connector.log"));
  if (logFile.ok()) base::setLogOutput([&logFile](std::string_view line) { logFile.write(line); });
  // The service's stop and shut-down stop the relay as a signal does in a console: the stop may
  // come before the relay is ready for it, so it is remembered.
  static std::mutex stopMu;
  static std::function<void(const std::string&)> stopRelay;  // guarded by stopMu
  static bool stopAsked = false;                             // guarded by stopMu
  base::Error ended = service::Run(
      kService,
      [path] {
        auto hook = [](std::function<void(const std::string&)> stop) {
          std::lock_guard lk(stopMu);
          stopRelay = std::move(stop);
          if (stopAsked) stopRelay("service stop");
        };
        if (base::Error e = run(path, {}, hook)) os::exitNow(fatal(e));
      },
      [] {
        std::lock_guard lk(stopMu);
        stopAsked = true;
        if (stopRelay) stopRelay("service stop");
      });
  // The service has stopped; the relays still running end with the process, without log lines.
  os::exitNow(ended ? fatal(ended) : 0);
}

}  // namespace connector
