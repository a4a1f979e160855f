// Requests from outside to stop a program: signals on POSIX (stop_posix.cpp), console control
// events on Windows (stop_windows.cpp). While a watcher lives, such a request no longer ends the
// process at once: the watcher hands it to the program, which stops in its own way (tells its
// users, finishes its writes) and then exits with status 0. A Windows service's stop control is the
// service runner's (src/service), which calls the same kind of stop function.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "src/base/error.h"

namespace os {

class StopWatcher {
 public:
  /// What the watcher tells the program, on a thread of its own.
  struct Handlers {
    /// A request to stop, by its name ("SIGTERM", "SIGINT", "SIGHUP", "Ctrl-C", "the console
    /// window closed", ...). Called once; later requests are taken and dropped.
    std::function<void(const std::string& why)> stop;
    /// A request that does not stop this program, by its name: SIGHUP without a terminal.
    std::function<void(const std::string& why)> ignored;
  };

  /// Starts watching. POSIX: SIGTERM, SIGINT and SIGHUP are blocked in the calling thread (call it
  /// before the program starts other threads, which inherit that) and taken by the watcher's thread;
  /// one that the process was started with ignored (nohup, a script's background job) stays ignored.
  /// SIGHUP stops the program only when it runs in a terminal (standard input is one and systemd's
  /// INVOCATION_ID is not set); under a service manager a stray SIGHUP must not stop a service
  /// that is restarted only after a failure. Windows: Ctrl-C, Ctrl-Break, closing the console
  /// window, log-off and shut-down.
  static base::Result<std::unique_ptr<StopWatcher>> start(Handlers handlers);
  /// Stops watching (the signals' former handling comes back).
  ~StopWatcher();
  StopWatcher(const StopWatcher&) = delete;
  StopWatcher& operator=(const StopWatcher&) = delete;

  /// The program has finished stopping. On Windows the console-close, log-off and shut-down events
  /// end the process as soon as their handler returns, so the handler waits for this (at most
  /// about 4 s, within the system's own limit); elsewhere it does nothing.
  void stopped();

  /// Whether SIGHUP stops this program: it runs in a terminal, not under a service manager.
  static bool hangUpStops();

  struct Impl;

 private:
  explicit StopWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace os
