#include "src/hub/cli/service_paths.h"

#include <filesystem>

#include "src/hub/check/ini.h"
#include "src/hub/check/synchronet.h"
#include "src/net/tcp.h"
#include "src/os/os.h"

namespace hub::cli {
namespace {

// base joined with path (absolute paths stay as they are), cleaned, without a trailing separator.
std::string resolve(const std::string& base, const std::string& path) {
  std::filesystem::path p = std::filesystem::u8path(path);
  if (p.is_relative()) p = std::filesystem::u8path(base) / p;
  std::u8string u8 = p.lexically_normal().u8string();
  std::string out(u8.begin(), u8.end());
  while (out.size() > 1 && os::isPathSeparator(out.back())) out.pop_back();
  return out;
}

}  // namespace

std::string synchronetDataFolder(const std::string& ctrl) {
  base::Result<check::Ini> mainIni = check::readIni(resolve(ctrl, "main.ini"));
  return resolve(ctrl, check::dataFolder(mainIni.ok() ? *mainIni : check::Ini{}, "."));
}

std::vector<std::string> serviceWritable(const std::string& folder, const store::Settings& settings) {
  // The hub hands these settings to the programs it starts as they are: a relative one is relative
  // to the working folder, as when service install runs.
  std::error_code ec;
  const std::string cwd = std::filesystem::current_path(ec).string();
  std::vector<std::string> out{folder};
  if (settings.DoorBBS == "kestrine") {
    if (!settings.KestrineDir.empty()) out.push_back(resolve(cwd, settings.KestrineDir));
  } else if (!settings.SBBSCtrl.empty()) {
    out.push_back(synchronetDataFolder(resolve(cwd, settings.SBBSCtrl)));
  }
  if (!settings.StatusPage.empty()) out.push_back(os::folderOf(settings.StatusPage));
  return out;
}

bool listensBelow1024(const store::Settings& settings) {
  base::Result<std::pair<std::string, std::string>> hp = net::splitHostPort(settings.Listen);
  if (!hp.ok()) return false;
  const std::string& port = hp->second;
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  int n = std::stoi(port);
  return n > 0 && n < 1024;
}

}  // namespace hub::cli
