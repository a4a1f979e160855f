// Services on Windows: the Service Control Manager for install, remove, start and stop, and the
// service dispatcher for running as a service.
#include <windows.h>
#include <tlhelp32.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "src/base/thread.h"
#include "src/os/command_line.h"
#include "src/os/os.h"
#include "src/os/text_windows.h"
#include "src/service/service.h"

namespace service {
namespace {

base::Error lastError() { return base::Error(os::errorText(static_cast<int>(GetLastError()))); }

// Owns one service-manager handle (of the manager or of a service).
class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE h = nullptr) : h_(h) {}
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  ~ScHandle() {
    if (h_ != nullptr) CloseServiceHandle(h_);
  }
  SC_HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  SC_HANDLE h_;
};

// The manager and one of its services. Members are destroyed in reverse order: the service
// handle is closed before the manager's.
struct Opened {
  Opened(SC_HANDLE m, SC_HANDLE s) : manager(m), service(s) {}
  ScHandle manager;
  ScHandle service;
};

base::Error managerError() {
  return base::Error(fmt::format("{} (run this from an Administrator command prompt)", lastError().message()));
}

base::Result<std::unique_ptr<Opened>> open(const std::string& name) {
  SC_HANDLE m = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (m == nullptr) return managerError();
  SC_HANDLE s = OpenServiceW(m, os::widen(name).c_str(), SERVICE_ALL_ACCESS);
  if (s == nullptr) {
    CloseServiceHandle(m);
    return base::Error(fmt::format("the service {} is not installed", name));
  }
  return std::make_unique<Opened>(m, s);
}

}  // namespace

base::Error Install(const Definition& def, std::string*) {
  base::Result<std::string> exe = os::executablePath();
  if (!exe.ok()) return exe.error();
  ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return managerError();
  std::wstring wname = os::widen(def.name);
  {
    ScHandle existing(OpenServiceW(manager.get(), wname.c_str(), SERVICE_ALL_ACCESS));
    if (existing) return base::Error(fmt::format("the service {} is already installed", def.name));
  }
  std::vector<std::string> words{*exe};
  words.insert(words.end(), def.args.begin(), def.args.end());
  std::wstring cmd = os::widen(os::commandLine(words));
  ScHandle svc(CreateServiceW(manager.get(), wname.c_str(), os::widen(def.displayName).c_str(), SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE, cmd.c_str(),
                              nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!svc) return lastError();
  std::wstring description = os::widen(def.description);
  SERVICE_DESCRIPTIONW desc{description.data()};
  (void)ChangeServiceConfig2W(svc.get(), SERVICE_CONFIG_DESCRIPTION, &desc);
  // One recovery action: restart after 10 s; the failure count is reset after a day without failure.
  SC_ACTION restart{SC_ACTION_RESTART, 10000};
  SERVICE_FAILURE_ACTIONSW actions{};
  actions.dwResetPeriod = 86400;
  actions.cActions = 1;
  actions.lpsaActions = &restart;
  (void)ChangeServiceConfig2W(svc.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &actions);  // failure ignored
  return base::Error();
}

base::Error Remove(const std::string& name) {
  base::Result<std::unique_ptr<Opened>> o = open(name);
  if (!o.ok()) return o.error();
  SERVICE_STATUS status{};
  (void)ControlService((*o)->service.get(), SERVICE_CONTROL_STOP, &status);  // it may not be running
  if (!DeleteService((*o)->service.get())) return lastError();
  return base::Error();
}

base::Error Start(const std::string& name) {
  base::Result<std::unique_ptr<Opened>> o = open(name);
  if (!o.ok()) return o.error();
  if (!StartServiceW((*o)->service.get(), 0, nullptr)) return lastError();
  return base::Error();
}

base::Error Stop(const std::string& name) {
  base::Result<std::unique_ptr<Opened>> o = open(name);
  if (!o.ok()) return o.error();
  SERVICE_STATUS status{};
  if (!ControlService((*o)->service.get(), SERVICE_CONTROL_STOP, &status)) return lastError();
  return base::Error();
}

bool IsService() {
  // The service manager (services.exe) starts every service process itself: ask whether it is
  // our parent. When the parent cannot be found, the answer is no.
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return false;
  DWORD self = GetCurrentProcessId();
  DWORD parent = 0;
  std::wstring parentName;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  std::vector<std::pair<DWORD, std::wstring>> all;
  for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) {
    if (entry.th32ProcessID == self) parent = entry.th32ParentProcessID;
    all.emplace_back(entry.th32ProcessID, entry.szExeFile);
  }
  CloseHandle(snap);
  if (parent == 0) return false;
  for (const auto& [pid, exe] : all) {
    if (pid != parent) continue;
    std::wstring base = exe.substr(exe.find_last_of(L"\\/") == std::wstring::npos ? 0 : exe.find_last_of(L"\\/") + 1);
    return CompareStringOrdinal(base.c_str(), -1, L"services.exe", -1, TRUE) == CSTR_EQUAL;
  }
  return false;
}

namespace {

// The running service: what the dispatcher's threads share. One per process, as the service
// dispatcher calls ServiceMain without a context pointer.
struct Runner {
  std::wstring name;
  std::function<void()> run;
  std::function<void()> stop;  // asks run to finish; may be empty
  bool runEnded = false;       // guarded by mu
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  std::mutex mu;
  std::condition_variable changed;
  std::deque<DWORD> requests;  // controls received, guarded by mu
  SERVICE_STATUS status{};       // the last status reported; guarded by mu
};

Runner* runner = nullptr;

// How long a stopping service waits for its run function; the wait hint tells the manager a bit more.
constexpr DWORD kStopWaitMs = 8'000;

void report(Runner& r, DWORD state, DWORD accepted, DWORD waitHint = 0) {
  std::lock_guard lock(r.mu);
  r.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  r.status.dwCurrentState = state;
  r.status.dwControlsAccepted = accepted;
  r.status.dwWin32ExitCode = NO_ERROR;
  r.status.dwServiceSpecificExitCode = 0;
  r.status.dwCheckPoint = 0;
  r.status.dwWaitHint = waitHint;
  SetServiceStatus(r.statusHandle, &r.status);
}

DWORD WINAPI handler(DWORD control, DWORD, LPVOID, LPVOID context) {
  auto* r = static_cast<Runner*>(context);
  if (control == SERVICE_CONTROL_INTERROGATE) {
    // Answered with the current status, unchanged.
    std::lock_guard lock(r->mu);
    SetServiceStatus(r->statusHandle, &r->status);
    return NO_ERROR;
  }
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN) return ERROR_CALL_NOT_IMPLEMENTED;
  {
    std::lock_guard lock(r->mu);
    r->requests.push_back(control);
  }
  r->changed.notify_all();
  return NO_ERROR;
}

// The service's main: start pending, the run function on its own thread, running, then wait
// for stop or shutdown and report stop pending; stopped is reported on the way out.
void WINAPI serviceMain(DWORD, LPWSTR*) {
  Runner& r = *runner;
  r.statusHandle = RegisterServiceCtrlHandlerExW(r.name.c_str(), handler, &r);
  if (r.statusHandle == nullptr) return;
  report(r, SERVICE_START_PENDING, 0);
  // Not joined: a run function that does not finish in time ends with the process.
  base::Result<base::Thread> running = base::startThread([&r] {
    r.run();
    std::lock_guard lock(r.mu);
    r.runEnded = true;
    r.changed.notify_all();
  });
  if (!running.ok()) {
    // Nothing would run: the service stops at once with an error rather than seem to run.
    std::lock_guard lock(r.mu);
    r.status.dwCurrentState = SERVICE_STOPPED;
    r.status.dwControlsAccepted = 0;
    r.status.dwWin32ExitCode = ERROR_NOT_ENOUGH_MEMORY;
    SetServiceStatus(r.statusHandle, &r.status);
    return;
  }
  running->detach();
  report(r, SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
  {
    std::unique_lock lock(r.mu);
    r.changed.wait(lock, [&] { return !r.requests.empty(); });
  }
  report(r, SERVICE_STOP_PENDING, 0, r.stop ? kStopWaitMs + 2'000 : 0);
  if (r.stop) {
    r.stop();
    std::unique_lock lock(r.mu);
    r.changed.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [&] { return r.runEnded; });
  }
  report(r, SERVICE_STOPPED, 0);
}

}  // namespace

base::Error Run(const std::string& name, std::function<void()> run, std::function<void()> stop) {
  static Runner r;
  r.name = os::widen(name);
  r.run = std::move(run);
  r.stop = std::move(stop);
  runner = &r;
  SERVICE_TABLE_ENTRYW table[] = {{r.name.data(), serviceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) return lastError();
  return base::Error();
}

}  // namespace service
