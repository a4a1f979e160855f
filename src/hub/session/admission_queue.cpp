#include "src/hub/session/admission_queue.h"

namespace hub::session {

admissionQueue::turn admissionQueue::take(const std::string& tag) {
  std::unique_lock lock(mu_);
  if (free_ > 0 && waiting_ == 0) {
    --free_;
    return turn(*this);
  }
  waiter me;
  std::deque<waiter*>& queue = queues_[tag];
  if (queue.empty()) rotation_.push_back(tag);
  queue.push_back(&me);
  ++waiting_;
  me.granted.wait(lock, [&] { return me.done; });
  return turn(*this);
}

void admissionQueue::release() {
  std::lock_guard lock(mu_);
  if (rotation_.empty()) {
    ++free_;
    return;
  }
  // The slot goes straight to the first waiter of the BBS whose turn it is; that BBS goes to the
  // back of the rotation if more of its admissions wait.
  std::string tag = std::move(rotation_.front());
  rotation_.pop_front();
  auto it = queues_.find(tag);
  waiter* next = it->second.front();
  it->second.pop_front();
  if (it->second.empty()) {
    queues_.erase(it);
  } else {
    rotation_.push_back(std::move(tag));
  }
  --waiting_;
  next->done = true;
  next->granted.notify_one();
}

size_t admissionQueue::waiting() const {
  std::lock_guard lock(mu_);
  return waiting_;
}

}  // namespace hub::session
