// A full disk, as one process sees it: while a fullDisk lives, no file of this process grows past
// the given size (RLIMIT_FSIZE), so a write beyond it fails part way as on a disk with that much
// free space. The signal the system sends with such a failure is ignored meanwhile.
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <cstddef>

namespace test_support {

class fullDisk {
 public:
  /// Files may grow to at most bytes from now on.
  explicit fullDisk(size_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    struct rlimit lim = saved_;
    lim.rlim_cur = static_cast<rlim_t>(bytes);
    ::setrlimit(RLIMIT_FSIZE, &lim);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  ~fullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, oldHandler_);
  }
  fullDisk(const fullDisk&) = delete;
  fullDisk& operator=(const fullDisk&) = delete;

 private:
  struct rlimit saved_ {};
  sighandler_t oldHandler_ = SIG_DFL;
};

}  // namespace test_support
