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

// A path for a list setting (ReadWritePaths=): quoted when it needs it, "%" doubled, and led by "-"
// so that a folder not made yet does not stop the service from starting.
std::string listPath(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '%') out += "%%";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out.push_back(c == '\n' || c == '\r' ? ' ' : c);
  }
  if (out.find_first_of(" \t'") != std::string::npos) return "\"-" + out + "\"";
  return "-" + out;
}

// True when path lies in a folder that ProtectHome=yes would hide.
bool underHome(std::string_view path) {
  for (std::string_view home : {"/home", "/root", "/run/user"}) {
    if (path.substr(0, home.size()) == home && (path.size() == home.size() || path[home.size()] == '/')) return true;
  }
  return false;
}

// The sandbox, as in the packaged units (packaging/systemd): no new privileges or capabilities,
// the system read-only but for def.writable, no devices, kernel settings or other users' processes.
std::string hardening(const Definition& def, const std::string& exe) {
  bool home = underHome(exe);
  for (const std::string& a : def.args) home = home || underHome(a);
  for (const std::string& r : def.readable) home = home || underHome(r);
  std::string paths;
  for (const std::string& w : def.writable) {
    if (w.empty()) continue;
    home = home || underHome(w);
    paths += "ReadWritePaths=" + listPath(w) + "\n";
  }
  std::string out =
      "NoNewPrivileges=yes\n"
      "PrivateTmp=yes\n"
      "PrivateDevices=yes\n"
      "ProtectSystem=strict\n";
  out += def.lowPort ? "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\nAmbientCapabilities=CAP_NET_BIND_SERVICE\n"
                     : "CapabilityBoundingSet=\n";
  // What it needs below /home stays reachable: the home folders are then read-only, not hidden.
  out += home ? "ProtectHome=read-only\n" : "ProtectHome=yes\n";
  out += paths;
  out +=
      "ProtectKernelTunables=yes\n"
      "ProtectKernelModules=yes\n"
      "ProtectKernelLogs=yes\n"
      "ProtectControlGroups=yes\n"
      "ProtectClock=yes\n"
      "ProtectHostname=yes\n"
      "ProtectProc=invisible\n"
      "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX AF_NETLINK\n"
      "RestrictNamespaces=yes\n"
      "RestrictRealtime=yes\n"
      "RestrictSUIDSGID=yes\n"
      "LockPersonality=yes\n"
      "RemoveIPC=yes\n"
      "SystemCallArchitectures=native\n";
  if (!def.runsScripts) {
    out +=
        "UMask=0077\n"
        "PrivateUsers=yes\n"
        "ProcSubset=pid\n"
        "MemoryDenyWriteExecute=yes\n"
        "SystemCallFilter=@system-service\n"
        "SystemCallFilter=~@privileged @resources\n"
        "SystemCallErrorNumber=EPERM\n";
  }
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
      "{}"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n",
      oneLine(def.description), exec, user, hardening(def, exe));
}

}  // namespace service
