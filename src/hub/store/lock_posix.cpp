#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "src/hub/store/platform.h"
#include "src/os/fd.h"
#include "src/os/os.h"

namespace hub::store::platform {
namespace {

// Locks byte 0 of the file (length 1) through an open-file-description lock. Unlike classic fcntl
// record locks, which belong to the process and so never exclude a second handle of the same
// process, these belong to the open file: each opened handle excludes every other, in this process
// and in others alike.
int lockByte(int fd, short type, int cmd) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  fl.l_pid = 0;  // required for open-file-description locks
  int rc;
  do {
    rc = ::fcntl(fd, cmd, &fl);
  } while (rc != 0 && errno == EINTR);
  return rc;
}


}  // namespace

base::Error withLock(const std::string& path, const std::function<base::Error()>& fn) {
  os::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return base::Error(fmt::format("open {}: {}", path, os::errorText(errno)));
  if (lockByte(fd.get(), F_WRLCK, F_OFD_SETLKW) != 0) {
    return base::Error(fmt::format("lock {}: {}", path, os::errorText(errno)));
  }
  base::Error result = fn();
  (void)lockByte(fd.get(), F_UNLCK, F_OFD_SETLK);  // closing releases it anyway
  return result;
}

namespace {

class fdLock : public HeldLock {
 public:
  explicit fdLock(os::Fd fd) : fd_(std::move(fd)) {}

 private:
  os::Fd fd_;  // closing it lets go of the lock
};

}  // namespace

base::Result<std::unique_ptr<HeldLock>> tryLock(const std::string& path) {
  os::Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) return base::Error(fmt::format("open {}: {}", path, os::errorText(errno)));
  if (lockByte(fd.get(), F_WRLCK, F_OFD_SETLK) != 0) {
    if (errno == EAGAIN || errno == EACCES) return std::unique_ptr<HeldLock>();
    return base::Error(fmt::format("lock {}: {}", path, os::errorText(errno)));
  }
  return std::unique_ptr<HeldLock>(new fdLock(std::move(fd)));
}

}  // namespace hub::store::platform
