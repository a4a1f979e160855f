// Threads that one owner starts and must see end: the hub's connection and session threads, the
// connector's relays and watch tasks, the demo door BBS's visits. Finished threads are joined as
// new ones start, so a long-lived group holds only the threads still running; joinAll() waits for
// the rest.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "src/base/error.h"
#include "src/base/thread.h"

namespace base {

class ThreadGroup {
 public:
  /// stackBytes: the stack of each thread; 0 for the system's default (8 MiB on Linux).
  explicit ThreadGroup(size_t stackBytes = 0) : stackBytes_(stackBytes) {}
  ~ThreadGroup() { joinAll(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  /// Runs fn on a new thread of the group (startThread). A thread that cannot be made (the system
  /// is out of threads or memory) gives an error, and fn does not run.
  Error start(std::function<void()> fn) {
    std::lock_guard lk(mu_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    Result<Thread> t = startThread(
        [fn = std::move(fn), done]() mutable {
          fn();
          fn = nullptr;  // what it held goes now, on its own thread
          done->store(true);
        },
        stackBytes_);
    if (!t.ok()) return t.error();
    threads_.push_back(Entry{std::move(*t), std::move(done)});
    return Error();
  }

  /// Waits for every thread of the group, also those started meanwhile.
  void joinAll() {
    for (;;) {
      std::list<Entry> threads;
      {
        std::lock_guard lk(mu_);
        threads.swap(threads_);
      }
      if (threads.empty()) return;
      for (auto& e : threads) e.thread.join();
    }
  }

 private:
  struct Entry {
    Thread thread;
    std::shared_ptr<std::atomic<bool>> done;  // set by the thread as its last act
  };
  const size_t stackBytes_;
  std::mutex mu_;
  std::list<Entry> threads_;  // guarded by mu_
};

}  // namespace base
