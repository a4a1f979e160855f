// Threads that one owner starts and must see end: the hub's connection and session threads, the
// connector's relays and watch tasks, the demo door BBS's visits. Finished threads are joined as
// new ones start, so a long-lived group holds only the threads still running; joinAll() waits for
// the rest.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <system_error>

namespace base {

class ThreadGroup {
 public:
  /// stackBytes: the stack of each thread; 0 for the system's default (8 MiB on Linux).
  explicit ThreadGroup(size_t stackBytes = 0) : stackBytes_(stackBytes) {}
  ~ThreadGroup() { joinAll(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  /// Runs fn on a new thread of the group. A thread that cannot be made (the system is out of
  /// threads or memory) gives an error, and fn does not run.
  std::error_code start(std::function<void()> fn) {
    std::lock_guard lk(mu_);
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->task->done.load()) {
        ::pthread_join(it->thread, nullptr);
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
    auto task = std::make_unique<Task>();
    task->fn = std::move(fn);
    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    if (stackBytes_ > 0) ::pthread_attr_setstacksize(&attr, stackBytes_);
    pthread_t thread;
    int rc = ::pthread_create(&thread, &attr, &Task::run, task.get());
    ::pthread_attr_destroy(&attr);
    if (rc != 0) return std::error_code(rc, std::generic_category());
    threads_.push_back(Entry{thread, std::move(task)});
    return {};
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
      for (auto& e : threads) ::pthread_join(e.thread, nullptr);
    }
  }

 private:
  struct Task {
    std::function<void()> fn;
    std::atomic<bool> done{false};
    static void* run(void* self) {
      auto* t = static_cast<Task*>(self);
      t->fn();
      t->fn = nullptr;  // what it held goes now, on its own thread
      t->done.store(true);
      return nullptr;
    }
  };
  struct Entry {
    pthread_t thread;
    std::unique_ptr<Task> task;  // kept until joined: the thread uses it to the end
  };
  const size_t stackBytes_;
  std::mutex mu_;
  std::list<Entry> threads_;  // guarded by mu_
};

}  // namespace base
