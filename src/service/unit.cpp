// The systemd unit of a service, kept apart from the calls so that it is checked everywhere.
#include <fmt/format.h>

#include "src/base/letter_case.h"
#include "src/service/service.h"

namespace service {
namespace {

// One word of an ExecStart line: in double quotes when it needs them, with systemd's escapes;
// "%" and "$" are doubled so that systemd expands neither specifiers nor variables in it.
std::string execWord(std::string_view word) {
  std::string out;
  bool quote = word.empty() || word.find_first_of(" \t\n\"'\\;") != std::string_view::npos;
  if (quote) out.push_back('"');
  for (char c : word) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '%': out += "%%"; break;
      case '$': out += "$$"; break;
      default: out.push_back(c);
    }
  }
  if (quote) out.push_back('"');
  return out;
}

// A one-line value: line breaks would start a new setting.
std::string oneLine(std::string_view text) {
  std::string out;
  for (char c : text) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
  return out;
}

}  // namespace

std::string unitName(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      if (i > 0) out.push_back('-');
      c = base::ascii::toLower(c);
    }
    out.push_back(c);
  }
  return out;
}

std::string unitText(const Definition& def, const std::string& exe) {
  std::string exec = execWord(exe);
  for (const std::string& a : def.args) exec += " " + execWord(a);
  // Restart 10 s after a failure, as the Windows service's recovery action does; the log goes
  // to standard error, which systemd sends to the journal.
  std::string user = def.user.empty() ? "" : fmt::format("User={}\n", oneLine(def.user));
  return fmt::format(
      "[Unit]\n"
      "Description={}\n"
      "After=network-online.target\n"
      "Wants=network-online.target\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "ExecStart={}\n"
      "{}"
      "Restart=on-failure\n"
      "RestartSec=10\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n",
      oneLine(def.description), exec, user);
}

}  // namespace service
