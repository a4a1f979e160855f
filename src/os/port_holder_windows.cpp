// Who listens on a TCP port, on Windows: the TCP tables of the IP helper, then the owning
// process's program file (hidden for other accounts' processes unless run as Administrator).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/os/port_holder.h"
#include "src/os/text_windows.h"

namespace os {

namespace {

// The name of the process's program file without its folder and ".exe"; empty when hidden.
std::string programName(DWORD pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (h == nullptr) return "";
  wchar_t path[MAX_PATH * 2];
  DWORD size = sizeof path / sizeof path[0];
  BOOL got = QueryFullProcessImageNameW(h, 0, path, &size);
  CloseHandle(h);
  if (!got) return "";
  std::string name = os::narrow(std::wstring_view(path, size));
  size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
  return name;
}

// The owner of a socket listening on port in the table of family, or 0.
DWORD listenerPid(ULONG family, int port) {
  std::vector<char> buf(16384);
  for (int tries = 0; tries < 4; ++tries) {
    DWORD size = static_cast<DWORD>(buf.size());
    DWORD rc = GetExtendedTcpTable(buf.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == ERROR_INSUFFICIENT_BUFFER) {
      buf.resize(size + 4096);
      continue;
    }
    if (rc != NO_ERROR) return 0;
    if (family == AF_INET) {
      auto* table = reinterpret_cast<MIB_TCPTABLE_OWNER_PID*>(buf.data());
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        if (ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) == port) return table->table[i].dwOwningPid;
      }
    } else {
      auto* table = reinterpret_cast<MIB_TCP6TABLE_OWNER_PID*>(buf.data());
      for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        if (ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) == port) return table->table[i].dwOwningPid;
      }
    }
    return 0;
  }
  return 0;
}

}  // namespace

std::optional<PortHolder> ListeningProgram(int port) {
  DWORD pid = listenerPid(AF_INET, port);
  if (pid == 0) pid = listenerPid(AF_INET6, port);
  if (pid == 0) return std::nullopt;
  std::string name = programName(pid);
  if (name.empty()) return std::nullopt;
  return PortHolder{static_cast<long>(pid), name};
}

}  // namespace os
