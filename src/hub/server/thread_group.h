// Threads that one owner starts and must see end: the accept loop's connection threads, a
// connection's session threads. Finished threads are joined as new ones start, so a long-lived
// group holds only the threads still running; joinAll() waits for the rest.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace hub {

class ThreadGroup {
 public:
  ThreadGroup() = default;
  ~ThreadGroup() { joinAll(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  /// Runs fn on a new thread of the group.
  void start(std::function<void()> fn) {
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
    threads_.push_back(Entry{std::thread([fn = std::move(fn), done] {
                               fn();
                               done->store(true);
                             }),
                             done});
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
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mu_;
  std::list<Entry> threads_;  // guarded by mu_
};

}  // namespace hub
