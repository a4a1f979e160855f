// The one place where the programs get threads. A thread that the system cannot give (out of
// threads or memory, a pids limit) is an error for the caller, who refuses that one player or
// channel: never an exception that ends the process. Each thread has a stack of the size asked for.
// Tests make starts fail on purpose with FailThreadStarts, since a thread limit cannot be set for
// every user.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

#include "src/base/error.h"

namespace base {

/// A thread's stack of bytes as the program needs it, as the build needs it: the sanitizers need
/// several times the stack. Every stack size the programs ask for goes through here.
constexpr size_t stackOf(size_t bytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return 4 * bytes;
#else
  return bytes;
#endif
}

/// The stack of a thread that only waits, copies through a small buffer or relays keys: enough for
/// fmt, the log and a socket call.
inline constexpr size_t kSmallStack = stackOf(256 * 1024);

/// A running thread, joined by its owner (at the latest by the destructor) or detached.
class Thread {
 public:
  Thread() = default;
  ~Thread() { join(); }
  Thread(Thread&& other) noexcept : thread_(other.thread_), running_(other.running_) { other.running_ = false; }
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  /// True until joined or detached.
  bool joinable() const { return running_; }
  /// Waits for the thread to end. Does nothing for a thread already joined or detached.
  void join();
  /// Lets the thread run on by itself; it ends with its function or with the process.
  void detach();

 private:
  friend Result<Thread> startThread(std::function<void()> fn, size_t stackBytes);
  pthread_t thread_{};
  bool running_ = false;
};

/// Runs fn on a new thread with a stack of stackBytes (0: the system's default, 8 MiB on Linux).
/// When the system has no thread to give, returns the error ("the system has no thread
/// to give", "out of memory for a thread") and fn does not run.
Result<Thread> startThread(std::function<void()> fn, size_t stackBytes = 0);

/// For tests: while one lives, thread starts fail as if the system had no thread to give, after
/// the first `allowed` starts made meanwhile (by any thread of the process). Not nested.
class FailThreadStarts {
 public:
  explicit FailThreadStarts(int allowed = 0);
  ~FailThreadStarts();
  FailThreadStarts(const FailThreadStarts&) = delete;
  FailThreadStarts& operator=(const FailThreadStarts&) = delete;
};

}  // namespace base
