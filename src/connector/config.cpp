#include "src/connector/config.h"

#include <map>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "src/base/letter_case.h"
#include "src/base/quote.h"
#include "src/os/os.h"


namespace connector {
namespace {

// The key/value table of the file: comments, section headers and lines without "=" skipped,
// keys lower-cased, the last line of a key winning.
std::map<std::string, std::string> readLines(std::string_view text) {
  std::map<std::string, std::string> table;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = base::trimSpace(line);
    if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    table[base::ascii::toLower(base::trimSpace(line.substr(0, eq)))] = std::string(base::trimSpace(line.substr(eq + 1)));
  }
  return table;
}

}  // namespace

std::string besideFile(const std::string& path, const std::string& name) {
  size_t cut = std::string::npos;
  for (size_t i = path.size(); i > 0; --i) {
    if (os::isPathSeparator(path[i - 1])) {
      cut = i - 1;
      break;
    }
  }
  if (cut == std::string::npos) return name;  // no folder part: the working directory
  if (cut == 0) return std::string(1, os::pathSeparator()) + name;  // the root folder
  return path.substr(0, cut) + os::pathSeparator() + name;
}

base::Result<config> parseConfig(std::string_view text, const std::string& path) {
  // Windows editors (Notepad among them) may start a UTF-8 file with a byte-order mark; left in
  // place it would stick to the first key and hide it.
  constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  std::map<std::string, std::string> table = readLines(text);
  auto value = [&](const char* key, const char* fallback) {
    auto it = table.find(key);
    return it == table.end() || it->second.empty() ? std::string(fallback) : it->second;
  };
  config c;
  c.Tag = base::ascii::toUpper(value("system_tag", ""));
  c.User = value("ssh_username", "");
  c.Password = value("ssh_password", "");
  c.LocalIf = value("local_interface", "127.0.0.1");
  c.LocalPort = value("local_port", "9998");
  c.SSHHost = value("ssh_host", "");
  c.SSHPort = value("ssh_port", "2022");
  c.RHost = value("rlogin_host", "127.0.0.1");
  c.RPort = value("rlogin_port", "513");
  c.KnownHosts = value("known_hosts", "");
  if (c.KnownHosts.empty()) c.KnownHosts = defaultKnownHosts(path);

  std::vector<std::string> missing;
  if (c.Tag.empty()) missing.push_back("system_tag");
  if (c.User.empty()) missing.push_back("ssh_username");
  if (c.Password.empty()) missing.push_back("ssh_password");
  if (c.SSHHost.empty()) missing.push_back("ssh_host");
  if (!missing.empty()) return base::Error(fmt::format("{}: missing {}", path, fmt::join(missing, ", ")));
  return c;
}

base::Result<config> loadConfig(const std::string& path) {
  base::Result<std::string> text = os::readFile(path);
  if (!text.ok()) return text.error();
  return parseConfig(*text, path);
}

}  // namespace connector
