// The release of both programs: shown by their version commands and help texts, and sent in the
// hub's SSH version string. It is the project's version in CMakeLists.txt (version.cpp).
#pragma once

namespace base {

extern const char* const kVersion;

}  // namespace base
