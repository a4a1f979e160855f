// The commands about the hub as a whole: init, settings, set, serve and service.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>

#include <fmt/format.h>

#include "src/base/log.h"
#include "src/base/quote.h"
#include "src/hub/cli/commands.h"
#include "src/hub/cli/service_paths.h"
#include "src/hub/front/host_key.h"
#include "src/hub/front/serve.h"
#include "src/os/log_file.h"
#include "src/os/os.h"
#include "src/service/service.h"

namespace hub::cli {
namespace {

// A settings key whose value is stored as it is, and its field.
struct SettingKey {
  const char* key;
  std::string store::Settings::*field;
};

// The status page's file: empty (no page), or an absolute path of a file in a folder that exists.
base::Error checkPagePath(const std::string& value) {
  if (value.empty()) return base::Error();
  std::filesystem::path path = std::filesystem::u8path(value);
  if (!path.is_absolute() || !path.has_filename()) {
    return base::Error(fmt::format("status_page must be the absolute path of a file, not {}", base::quote(value)));
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(path.parent_path(), ec)) {
    return base::Error(fmt::format("status_page: there is no folder {}", base::quote(os::folderOf(value))));
  }
  return base::Error();
}

}  // namespace

base::Error initCmd(const store::Store& store, std::ostream& out) {
  if (base::Error err = os::makeFolders(store.Dir)) return err;
  std::string path = store.path("hub.json");
  if (os::exists(path)) return base::Error(path + " already exists");
  if (base::Error err = store::Store::writeJSON(path, store::defaultHub())) return err;
  base::Result<ssh::Key> key = front::hostKey(store);
  if (!key.ok()) return key.error();
  out << fmt::format(
      "Created {}\nHost key: {}\nNext: quorvel set public_host <name>, add doors and BBSes, then quorvel serve\n",
      path, key->fingerprint());
  return base::Error();
}

base::Error settingsCmd(const store::Store& store, std::ostream& out) {
  base::Result<store::Hub> hub = store.LoadHub();
  if (!hub.ok()) return hub.error();
  const store::Settings& s = hub->Settings;
  std::string table;
  auto row = [&](std::string_view key, std::string_view value) { table += fmt::format("{}\t{}\n", key, value); };
  row("hub_name", s.HubName);
  row("listen", s.Listen);
  row("public_host", s.PublicHost);
  row("public_port", s.PublicPort);
  row("backend_rlogin", s.BackendRLogin);
  row("jsexec", s.JSExec);
  row("sbbs_ctrl", s.SBBSCtrl);
  row("door_bbs", store::doorBBS(s));
  row("kestrine", s.Kestrine);
  row("kestrine_dir", s.KestrineDir);
  row("max_sessions_per_bbs", std::to_string(s.MaxPerBBS));
  row("new_user_comment", s.NewUserComment);
  row("status_page", s.StatusPage);
  row("status_page_players", store::statusPagePlayers(s));
  row("penalty_ipv6_prefix", s.PenaltyIPv6Prefix.empty() ? std::string("128") : s.PenaltyIPv6Prefix);
  out << alignColumns(table);
  return base::Error();
}

base::Error setCmd(const store::Store& store, const Words& words, std::ostream& out) {
  if (base::Error err = need(words, 3, "set <key> <value>")) return err;
  const std::string& key = words[1];
  const std::string& value = words[2];
  static const SettingKey texts[] = {
      {"hub_name", &store::Settings::HubName},
      {"listen", &store::Settings::Listen},
      {"public_host", &store::Settings::PublicHost},
      {"public_port", &store::Settings::PublicPort},
      {"backend_rlogin", &store::Settings::BackendRLogin},
      {"jsexec", &store::Settings::JSExec},
      {"sbbs_ctrl", &store::Settings::SBBSCtrl},
      {"kestrine", &store::Settings::Kestrine},
      {"kestrine_dir", &store::Settings::KestrineDir},
      {"new_user_comment", &store::Settings::NewUserComment},
  };
  base::Error err = store.UpdateHub([&](store::Hub& hub) -> base::Error {
    store::Settings& s = hub.Settings;
    for (const SettingKey& k : texts) {
      if (key == k.key) {
        s.*k.field = value;
        return base::Error();
      }
    }
    if (key == "door_bbs") {
      if (value != "synchronet" && value != "kestrine") return base::Error("door_bbs is synchronet or kestrine");
      s.DoorBBS = value;
      return base::Error();
    }
    if (key == "status_page") {
      if (base::Error err = checkPagePath(value)) return err;
      s.StatusPage = value;
      return base::Error();
    }
    if (key == "status_page_players") {
      if (!value.empty() && value != "names" && value != "count") {
        return base::Error("status_page_players is names or count");
      }
      s.StatusPagePlayers = value;
      return base::Error();
    }
    if (key == "penalty_ipv6_prefix") {
      if (!value.empty()) {
        base::Result<int64_t> n = scanInt(value);
        if (!n.ok() || *n < 16 || *n > 128 || std::to_string(*n) != value) {
          return base::Error("penalty_ipv6_prefix is a number of bits from 16 to 128");
        }
      }
      s.PenaltyIPv6Prefix = value;
      return base::Error();
    }
    if (key == "max_sessions_per_bbs") {
      base::Result<int64_t> n = scanInt(value);
      if (!n.ok()) return n.error();
      s.MaxPerBBS = *n;
      return base::Error();
    }
    return base::Error(fmt::format("unknown setting {}", base::quote(key)));
  });
  if (err) return err;
  out << "Saved. (listen needs a restart of the hub; the rest apply straight away.)\n";
  return base::Error();
}

base::Error serveCmd(const store::Store& store) {
  if (!service::IsService()) return front::runHub(store);
  // Started by the Windows service manager: the log goes to quorvel.log in the hub folder (left on
  // standard error when the file cannot be opened), and the server runs as the service "Quorvel".
  // It rotates at 10 MiB, keeping quorvel.log.1 to quorvel.log.5; this function never returns,
  // so the file outlives every log line.
  os::LogFile logFile(store.path("quorvel.log"));
  if (logFile.ok()) base::setLogOutput([&logFile](std::string_view line) { logFile.write(line); });
  // The service's stop and shut-down stop the server as a signal does in a console; sessions that
  // outlast the service runner's wait end with the process below.
  static front::stopSwitch sw;
  sw.late = [] {};
  base::Error err = service::Run(
      "Quorvel",
      [&store] {
        if (base::Error e = front::runHub(store, session::Timing(), sw)) {
          base::logError("quorvel: {}", e.message());
          os::exitNow(1);
        }
      },
      [] { sw.stop("service stop"); });
  // The service has stopped. Server threads may still be at work: end the process before static
  // objects they use are destroyed.
  if (err) {
    std::fprintf(stderr, "quorvel: %s\n", err.message().c_str());
    os::exitNow(1);
  }
  os::exitNow(0);
}

base::Error serviceCmd(const store::Store& store, const Words& words, std::ostream& out) {
  if (base::Error err = need(words, 2, "service install|remove|start|stop")) return err;
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(std::filesystem::u8path(store.Dir), ec);
  if (ec) return base::Error(fmt::format("{}: {}", store.Dir, ec.message()));
  std::u8string u8 = abs.lexically_normal().u8string();
  std::string folder(u8.begin(), u8.end());
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\') && folder[folder.size() - 2] != ':') {
    folder.pop_back();
  }
  const std::string& sub = words[1];
  if (sub == "install") {
    // A folder without hub.json cannot be installed.
    base::Result<store::Hub> hub = store::Store(folder).LoadHub();
    if (!hub.ok()) return hub.error();
    // On Linux the service runs as the hub folder's owner, who can read and write its files,
    // rather than as root.
    std::string user = os::ownerName(folder);
    if (user == "root") user.clear();
    // Its unit may write only the hub folder and what the door BBS programs write (Linux).
    service::Definition def{"Quorvel", "Quorvel", "Quorvel door server: door games for member BBSes over SSH",
                             {"-d", folder, "serve"}, user};
    def.writable = serviceWritable(folder, hub->Settings);
    def.readable = {hub->Settings.JSExec, hub->Settings.SBBSCtrl, hub->Settings.Kestrine};
    def.runsScripts = true;
    def.lowPort = listensBelow1024(hub->Settings);
    std::string manual;
    if (base::Error err = service::Install(def, &manual)) return err;
    if (!manual.empty()) {
      out << manual;
      return base::Error();
    }
    out << installedText(folder, user);
    return base::Error();
  }
  if (sub == "remove") {
    if (base::Error err = service::Remove("Quorvel")) return err;
    out << "Removed the Quorvel service.\n";
    return base::Error();
  }
  if (sub == "start") return service::Start("Quorvel");
  if (sub == "stop") return service::Stop("Quorvel");
  return base::Error(fmt::format("unknown service command {}", base::quote(sub)));
}

}  // namespace hub::cli
