#include "src/hub/cli/service_paths.h"

#include <filesystem>
#include <optional>
#include <string_view>

#include "src/base/letter_case.h"
#include "src/base/quote.h"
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

// The value of key in section of an INI text (names without regard to case), or nothing.
std::optional<std::string> iniValue(std::string_view text, std::string_view section, std::string_view key) {
  bool inSection = false;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = base::trimSpace(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      inSection = close != std::string_view::npos &&
                  base::ascii::toLower(base::trimSpace(line.substr(1, close - 1))) == base::ascii::toLower(section);
      continue;
    }
    size_t eq = line.find('=');
    if (!inSection || eq == std::string_view::npos) continue;
    if (base::ascii::toLower(base::trimSpace(line.substr(0, eq))) == base::ascii::toLower(key)) {
      return std::string(base::trimSpace(line.substr(eq + 1)));
    }
  }
  return std::nullopt;
}

}  // namespace

std::string synchronetDataFolder(const std::string& ctrl) {
  std::string data = "../data/";
  base::Result<std::string> mainIni = os::readFile(resolve(ctrl, "main.ini"));
  if (mainIni.ok()) {
    std::optional<std::string> named = iniValue(*mainIni, "dir", "data");
    if (named && !named->empty()) data = *named;
  }
  return resolve(ctrl, data);
}

std::vector<std::string> serviceWritable(const std::string& folder, const Settings& settings) {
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

bool listensBelow1024(const Settings& settings) {
  base::Result<std::pair<std::string, std::string>> hp = net::splitHostPort(settings.Listen);
  if (!hp.ok()) return false;
  const std::string& port = hp->second;
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
  int n = std::stoi(port);
  return n > 0 && n < 1024;
}

}  // namespace hub::cli
