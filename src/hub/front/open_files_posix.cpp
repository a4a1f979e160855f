#include <sys/resource.h>

#include "src/hub/front/open_files.h"

namespace hub::front {

size_t raiseOpenFileLimit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
  if (lim.rlim_cur < lim.rlim_max) {
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
  }
  // select() is not used anywhere, so nothing needs the limit below FD_SETSIZE.
  if (lim.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<size_t>(lim.rlim_cur);
}

}  // namespace hub::front
