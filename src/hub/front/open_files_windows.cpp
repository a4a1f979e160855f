#include "src/hub/front/open_files.h"

namespace hub::front {

// Windows has no per-process limit on sockets that a program could raise; the C runtime's own
// file limit does not count sockets. The budget is what a busy hub might need.
size_t raiseOpenFileLimit() { return 16384; }

}  // namespace hub::front
