// What the Windows tests share: what the service manager reports of a service, whole files read,
// and waiting for a condition (services and the programs under wine take their time).
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "src/os/os.h"
#include "src/os/text_windows.h"

namespace windows_test {

/// The service's state as the manager reports it, or 0 when it cannot be queried.
inline DWORD stateOf(const std::string& name) {
  SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (m == nullptr) return 0;
  SC_HANDLE s = OpenServiceW(m, os::widen(name).c_str(), SERVICE_ALL_ACCESS);
  DWORD state = 0;
  SERVICE_STATUS st{};
  if (s != nullptr && QueryServiceStatus(s, &st)) state = st.dwCurrentState;
  if (s != nullptr) CloseServiceHandle(s);
  CloseServiceHandle(m);
  return state;
}

/// Sends the interrogate control; the service answers with its current status.
inline bool interrogate(const std::string& name, SERVICE_STATUS& st) {
  SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE s = OpenServiceW(m, os::widen(name).c_str(), SERVICE_ALL_ACCESS);
  bool ok = s != nullptr && ControlService(s, SERVICE_CONTROL_INTERROGATE, &st);
  if (s != nullptr) CloseServiceHandle(s);
  CloseServiceHandle(m);
  return ok;
}

/// What the manager keeps for the service (empty and 0 when it cannot be queried).
struct ServiceConfig {
  std::string binaryPath;  ///< the command line
  DWORD startType = 0;
  DWORD serviceType = 0;
};

inline ServiceConfig configOf(const std::string& name) {
  SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE s = OpenServiceW(m, os::widen(name).c_str(), SERVICE_ALL_ACCESS);
  ServiceConfig out;
  DWORD need = 0;
  if (s != nullptr && !QueryServiceConfigW(s, nullptr, 0, &need) && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    std::vector<char> buf(need);
    auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    if (QueryServiceConfigW(s, cfg, need, &need)) {
      out.binaryPath = os::narrow(cfg->lpBinaryPathName);
      out.startType = cfg->dwStartType;
      out.serviceType = cfg->dwServiceType;
    }
  }
  if (s != nullptr) CloseServiceHandle(s);
  CloseServiceHandle(m);
  return out;
}

/// The file's content, or nothing when it cannot be read.
inline std::string readAll(const std::string& path) {
  base::Result<std::string> text = os::readFile(path);
  return text.ok() ? *text : std::string();
}

/// True once done() is, checked every 100 ms for at most limit.
inline bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

}  // namespace windows_test
