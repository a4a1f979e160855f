// The owner of one Windows kernel handle (file, pipe, process, thread, job, event): closed when the
// owner goes. Windows code only; the POSIX counterpart for descriptors is os::Fd (fd.h).
#pragma once

#include <windows.h>

namespace os {

class Handle {
 public:
  Handle() = default;
  /// Takes h over; INVALID_HANDLE_VALUE (what CreateFileW fails with) counts as none.
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  /// The handle, or nullptr when none is owned.
  HANDLE get() const { return h_; }
  /// Where a call that makes a handle may store it (the one owned before is closed first).
  HANDLE* put() {
    reset();
    return &h_;
  }
  /// Closes the owned handle, if any.
  void reset() {
    if (h_ != nullptr) CloseHandle(h_);
    h_ = nullptr;
  }
  /// Closes now and reports whether that worked (a delayed write error of a file shows up here).
  bool close() {
    bool ok = CloseHandle(h_) != 0;
    h_ = nullptr;
    return ok;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace os
