// The release of both programs: shown by their version commands and help texts, and sent in the
// hub's SSH version string.
#pragma once

namespace base {

inline constexpr const char* kVersion = "0.2.0";

}  // namespace base
