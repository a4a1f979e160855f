// Stop requests on Windows: the console's control events. The system runs the handler on a thread
// of its own; for closing the window, log-off and shut-down it ends the process once the handler
// returns (and after 5 s in any case), so the handler waits there until the program has stopped.
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "src/os/stop.h"

namespace os {

struct StopWatcher::Impl {
  Handlers handlers;
  std::mutex mu;
  std::condition_variable cv;
  bool requested = false;  // guarded by mu
  bool done = false;       // guarded by mu: stopped() was called
};

namespace {

std::mutex watcherMu;                  // guards watcher
StopWatcher::Impl* watcher = nullptr;  // the one watcher of the process

constexpr auto kCloseWait = std::chrono::milliseconds(4'000);  // the system allows 5 s

BOOL WINAPI onControl(DWORD event) {
  const char* why = nullptr;
  bool waits = false;
  switch (event) {
    case CTRL_C_EVENT: why = "Ctrl-C"; break;
    case CTRL_BREAK_EVENT: why = "Ctrl-Break"; break;
    case CTRL_CLOSE_EVENT: why = "the console window closed"; waits = true; break;
    case CTRL_LOGOFF_EVENT: why = "log-off"; waits = true; break;
    case CTRL_SHUTDOWN_EVENT: why = "shut-down"; waits = true; break;
    default: return FALSE;
  }
  std::lock_guard outer(watcherMu);
  StopWatcher::Impl* w = watcher;
  if (w == nullptr) return FALSE;
  bool first;
  {
    std::lock_guard lk(w->mu);
    first = !w->requested;
    w->requested = true;
  }
  if (first && w->handlers.stop) w->handlers.stop(why);
  if (waits) {
    std::unique_lock lk(w->mu);
    w->cv.wait_for(lk, kCloseWait, [w] { return w->done; });
  }
  return TRUE;
}

}  // namespace

StopWatcher::StopWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

bool StopWatcher::hangUpStops() { return true; }

base::Result<std::unique_ptr<StopWatcher>> StopWatcher::start(Handlers handlers) {
  auto impl = std::make_unique<Impl>();
  impl->handlers = std::move(handlers);
  {
    std::lock_guard lk(watcherMu);
    if (watcher != nullptr) return base::Error("stop requests: already watched");
    watcher = impl.get();
  }
  if (!SetConsoleCtrlHandler(&onControl, TRUE)) {
    std::lock_guard lk(watcherMu);
    watcher = nullptr;
    return base::Error("stop requests: cannot watch the console");
  }
  return std::unique_ptr<StopWatcher>(new StopWatcher(std::move(impl)));
}

StopWatcher::~StopWatcher() {
  stopped();
  SetConsoleCtrlHandler(&onControl, FALSE);
  std::lock_guard lk(watcherMu);  // a handler that is running holds it: it ends before impl_ goes
  watcher = nullptr;
}

void StopWatcher::stopped() {
  {
    std::lock_guard lk(impl_->mu);
    impl_->done = true;
  }
  impl_->cv.notify_all();
}

}  // namespace os
