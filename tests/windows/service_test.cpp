// The service operations against wine's service manager, with this program as the service.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "src/hub/store/platform.h"
#include "src/os/os.h"
#include "src/os/text_windows.h"
#include "src/service/service.h"

namespace {

// The service's state as the manager reports it, or 0 when it cannot be queried.
DWORD stateOf(const std::string& name) {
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

// Sends the interrogate control; the service answers with its current status.
bool interrogate(const std::string& name, SERVICE_STATUS& st) {
  SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE s = OpenServiceW(m, os::widen(name).c_str(), SERVICE_ALL_ACCESS);
  bool ok = s != nullptr && ControlService(s, SERVICE_CONTROL_INTERROGATE, &st);
  if (s != nullptr) CloseServiceHandle(s);
  CloseServiceHandle(m);
  return ok;
}

// The command line the manager keeps for the service.
std::string binaryPath(const std::string& name) {
  SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE s = OpenServiceW(m, os::widen(name).c_str(), SERVICE_ALL_ACCESS);
  std::string out;
  DWORD need = 0;
  if (s != nullptr && !QueryServiceConfigW(s, nullptr, 0, &need) && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    std::vector<char> buf(need);
    auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buf.data());
    if (QueryServiceConfigW(s, cfg, need, &need)) {
      out = os::narrow(cfg->lpBinaryPathName);
      EXPECT_EQ(cfg->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
      EXPECT_EQ(cfg->dwServiceType & SERVICE_WIN32_OWN_PROCESS, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    }
  }
  if (s != nullptr) CloseServiceHandle(s);
  CloseServiceHandle(m);
  return out;
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

std::string readAll(const std::string& path) {
  bool missing = false;
  base::Result<std::string> text = os::readFile(path, &missing);
  return text.ok() ? *text : std::string();
}

TEST(Service, InstallStartInterrogateStopRemove) {
  const std::string name = "QuorvelProbe";
  std::string exe = *os::executablePath();
  // A log folder with a blank and non-ASCII letters: quoted on the command line, wide on the way.
  std::string folder = os::folderOf(exe) + "\\probe d\xc3\xa9j\xc3\xa0 vu";
  CreateDirectoryW(os::widen(folder).c_str(), nullptr);
  std::string log = folder + "\\probe.log";
  DeleteFileW(os::widen(log).c_str());
  (void)service::Remove(name);  // left over from an earlier run

  service::Definition def{name, "Quorvel Probe", "A door server's test service", {"service-probe", name, log}};
  ASSERT_FALSE(service::Install(def, nullptr));
  base::Error again = service::Install(def, nullptr);
  EXPECT_EQ(again.message(), "the service QuorvelProbe is already installed");
  EXPECT_EQ(binaryPath(name), service::commandLine({exe, "service-probe", name, log}));
  EXPECT_EQ(stateOf(name), static_cast<DWORD>(SERVICE_STOPPED));

  ASSERT_FALSE(service::Start(name));
  EXPECT_TRUE(waitFor([&] { return stateOf(name) == SERVICE_RUNNING; }));
  EXPECT_TRUE(waitFor([&] { return readAll(log).find("probe running") != std::string::npos; })) << readAll(log);
  SERVICE_STATUS st{};
  ASSERT_TRUE(interrogate(name, st));
  EXPECT_EQ(st.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(st.dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));

  ASSERT_FALSE(service::Stop(name));
  EXPECT_TRUE(waitFor([&] { return stateOf(name) == SERVICE_STOPPED; }));
  EXPECT_TRUE(waitFor([&] { return readAll(log).find("probe stopped\n") != std::string::npos; })) << readAll(log);
  // Stopping a stopped service is the platform's error.
  EXPECT_TRUE(service::Stop(name));

  std::string text = readAll(log);
  EXPECT_NE(text.find("probe asked: service yes\n"), std::string::npos) << text;
  // Every line starts with "YYYY/MM/DD HH:MM:SS ".
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    ASSERT_GE(line.size(), 20u) << line;
    EXPECT_TRUE(line[4] == '/' && line[7] == '/' && line[10] == ' ' && line[13] == ':' && line[16] == ':' &&
                line[19] == ' ') << line;
  }

  ASSERT_FALSE(service::Remove(name));
  EXPECT_TRUE(waitFor([&] { return stateOf(name) == 0; }));
  EXPECT_EQ(service::Remove(name).message(), "the service QuorvelProbe is not installed");
  EXPECT_EQ(service::Start(name).message(), "the service QuorvelProbe is not installed");
  EXPECT_EQ(service::Stop(name).message(), "the service QuorvelProbe is not installed");
}

TEST(Service, NotAServiceFromTheConsole) { EXPECT_FALSE(service::IsService()); }

TEST(Service, RunOutsideTheManagerFails) {
  base::Error err = service::Run("QuorvelProbe", [] {});
  EXPECT_TRUE(err);
}

}  // namespace
