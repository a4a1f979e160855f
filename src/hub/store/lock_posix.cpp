#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include <fmt/format.h>

#include "src/hub/store/platform.h"

namespace hub::platform {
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

std::string reason(int err) {
  std::string text = std::strerror(err);
  if (text.size() > 1 && text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace

base::Error withLock(const std::string& path, const std::function<base::Error()>& fn) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return base::Error(fmt::format("open {}: {}", path, reason(errno)));
  if (lockByte(fd, F_WRLCK, F_OFD_SETLKW) != 0) {
    int err = errno;
    ::close(fd);
    return base::Error(fmt::format("lock {}: {}", path, reason(err)));
  }
  base::Error result = fn();
  (void)lockByte(fd, F_UNLCK, F_OFD_SETLK);  // closing releases it anyway
  ::close(fd);
  return result;
}

}  // namespace hub::platform
