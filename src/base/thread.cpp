#include "src/base/thread.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace base {
namespace {

// FailThreadStarts: -1 while none lives, else how many starts may still succeed.
std::atomic<int> startsAllowed{-1};

bool startRefusedForTest() {
  int left = startsAllowed.load();
  while (left >= 0) {
    if (left == 0) return true;
    if (startsAllowed.compare_exchange_weak(left, left - 1)) return false;
  }
  return false;
}

void* runTask(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;  // what fn held goes here, on its own thread
}

std::string reason(int code) {
  // EAGAIN is the system's "no more threads" (a process or pids limit), ENOMEM its memory.
  if (code == EAGAIN) return "the system has no thread to give";
  if (code == ENOMEM) return "out of memory for a thread";
  return "cannot start a thread (error " + std::to_string(code) + ")";
}

}  // namespace

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    join();
    thread_ = other.thread_;
    running_ = other.running_;
    other.running_ = false;
  }
  return *this;
}

void Thread::join() {
  if (!running_) return;
  running_ = false;
  ::pthread_join(thread_, nullptr);
}

void Thread::detach() {
  if (!running_) return;
  running_ = false;
  ::pthread_detach(thread_);
}

Result<Thread> startThread(std::function<void()> fn, size_t stackBytes) {
  if (startRefusedForTest()) return Error(reason(EAGAIN));
  auto task = std::make_unique<std::function<void()>>(std::move(fn));
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  if (stackBytes > 0) ::pthread_attr_setstacksize(&attr, stackBytes);
  Thread t;
  int rc = ::pthread_create(&t.thread_, &attr, &runTask, task.get());
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return Error(reason(rc));
  task.release();  // the thread owns it now
  t.running_ = true;
  return t;
}

FailThreadStarts::FailThreadStarts(int allowed) { startsAllowed.store(allowed < 0 ? 0 : allowed); }
FailThreadStarts::~FailThreadStarts() { startsAllowed.store(-1); }

}  // namespace base
