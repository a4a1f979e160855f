/*
 * Gives an error instead of a list, which callers report as not looked at.
 */
#include "src/hub/check/listening.h"

namespace hub::check {

base::Result<std::vector<Listener>> listeners() {
  return base::Error("the listening sockets are not looked at on Windows");
}

}  // namespace hub::check
