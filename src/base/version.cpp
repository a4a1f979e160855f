#include "src/base/version.h"

namespace base {

// QUORVEL_VERSION is set for this file alone (CMakeLists.txt), so that a new release rebuilds little.
const char* const kVersion = QUORVEL_VERSION;

}  // namespace base
