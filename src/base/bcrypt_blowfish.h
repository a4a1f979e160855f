// The bcrypt hash itself (eksblowfish over a given salt), for the platforms whose C library has
// no bcrypt (bcrypt_windows.cpp); kept portable so that its results are checked against
// libxcrypt's on Linux.
#pragma once

#include <string>
#include <string_view>

#include "src/base/error.h"

namespace base {

/// The bcrypt hash of password for a setting "$2a$", "$2b$" or "$2y$", two cost digits (04 to
/// 31), "$" and 22 salt characters (anything after them is ignored, so a whole hash serves as
/// its own setting). The result is the setting's first 29 characters, with the salt written
/// canonically, followed by 31 hash characters. Passwords over 72 bytes are refused.
Result<std::string> bcryptWithSetting(std::string_view password, std::string_view setting);

/// The 22-character bcrypt encoding of 16 salt bytes.
std::string bcryptSalt(const unsigned char (&bytes)[16]);

}  // namespace base
