// The owner of one POSIX file descriptor that is not a socket (files, folders, pipes, pidfds):
// closed when the owner goes. Sockets have owners of their own in src/net. POSIX code only.
#pragma once

#include <unistd.h>

namespace os {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  /// The descriptor, or -1 when none is owned.
  int get() const { return fd_; }
  /// Closes the owned descriptor (if any) and owns fd instead.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  /// Hands the descriptor over to the caller; -1 when none is owned.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  /// Closes now and reports the result, 0 or -1 with errno set (a delayed write error of a file
  /// can show up only here).
  int close() { return ::close(release()); }

 private:
  int fd_ = -1;
};

}  // namespace os
