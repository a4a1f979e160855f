// Stop requests on POSIX: SIGTERM, SIGINT and SIGHUP, blocked in every thread and taken with
// sigtimedwait by one watcher thread, so that no work runs in a signal handler.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "src/base/thread_group.h"
#include "src/os/stop.h"

namespace os {

struct StopWatcher::Impl {
  Handlers handlers;
  sigset_t set;
  sigset_t former;
  std::atomic<bool> quit{false};
  std::atomic<bool> requested{false};  // a stop was asked for: the program is on its way out
  base::ThreadGroup thread;

  void watch() {
    bool stopping = false;
    const timespec slice{0, 200'000'000};  // how soon the watcher notices that it is to end
    while (!quit.load()) {
      siginfo_t info;
      int sig = ::sigtimedwait(&set, &info, &slice);
      if (sig < 0) continue;  // EAGAIN (the slice ran out) or EINTR
      const char* name = sig == SIGTERM ? "SIGTERM" : sig == SIGINT ? "SIGINT" : "SIGHUP";
      if (sig == SIGHUP && !hangUpStops()) {
        if (handlers.ignored) handlers.ignored(name);
        continue;
      }
      if (stopping) continue;
      stopping = true;
      requested.store(true);
      if (handlers.stop) handlers.stop(name);
    }
  }
};

StopWatcher::StopWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

bool StopWatcher::hangUpStops() {
  const char* invocation = std::getenv("INVOCATION_ID");  // set by systemd for every service it runs
  if (invocation != nullptr && *invocation != '\0') return false;
  return ::isatty(STDIN_FILENO) == 1;
}

base::Result<std::unique_ptr<StopWatcher>> StopWatcher::start(Handlers handlers) {
  auto impl = std::make_unique<Impl>();
  impl->handlers = std::move(handlers);
  sigemptyset(&impl->set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    // A signal that this process was started with ignored stays ignored (nohup, the background
    // jobs of a script): whoever started it meant that.
    struct sigaction former {};
    if (::sigaction(sig, nullptr, &former) == 0 && former.sa_handler == SIG_IGN) continue;
    sigaddset(&impl->set, sig);
  }
  if (int rc = ::pthread_sigmask(SIG_BLOCK, &impl->set, &impl->former); rc != 0) {
    return base::Error("stop signals: cannot block them");
  }
  Impl* raw = impl.get();
  if (base::Error err = impl->thread.start([raw] { raw->watch(); })) {
    ::pthread_sigmask(SIG_SETMASK, &impl->former, nullptr);
    return base::Error("stop signals: no thread: " + err.message());
  }
  return std::unique_ptr<StopWatcher>(new StopWatcher(std::move(impl)));
}

StopWatcher::~StopWatcher() {
  impl_->quit.store(true);
  impl_->thread.joinAll();
  // Once a stop was asked for, the signals stay blocked: a second SIGTERM pending now must not kill
  // the process with the signal on its way to a clean exit. Otherwise signals that came after the
  // watcher's last look act once unblocked, as they would have without a watcher.
  if (!impl_->requested.load()) ::pthread_sigmask(SIG_SETMASK, &impl_->former, nullptr);
}

void StopWatcher::stopped() {}

}  // namespace os
