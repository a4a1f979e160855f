// What the check needs of Windows: another running connector. The service runs as the local
// system account, which may read and write any file.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <tlhelp32.h>

#include <cstring>
#include <vector>

#include "src/connector/check.h"
#include "src/os/text_windows.h"

namespace connector {

const char* const kTodoSeparator = " - ";

const char* const kToSeeEveryProgram = "run the check from an Administrator command prompt to be sure";

std::optional<long> otherConnector() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<long> found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
    if (entry.th32ProcessID != GetCurrentProcessId() && _wcsicmp(entry.szExeFile, L"quorvel-connector.exe") == 0) {
      found = static_cast<long>(entry.th32ProcessID);
      break;
    }
  }
  CloseHandle(snap);
  return found;
}

serviceAccount connectorServiceAccount(const std::string&) { return {"", "a Windows service"}; }

std::string cannotKeepKeys(const std::string&, const std::string&) { return ""; }

}  // namespace connector
