// bcrypt password hashes (cost 10) through libxcrypt.
#pragma once

#include <string>
#include <string_view>

#include "src/base/error.h"

namespace base {

/// A new "$2b$10$..." hash of password. Passwords over 72 bytes are refused: bcrypt would
/// silently ignore everything after the 72nd byte.
Result<std::string> bcryptHash(std::string_view password);

/// True when password matches hash ("$2a$", "$2b$" and "$2y$" hashes alike). A malformed hash never matches.
bool bcryptMatches(std::string_view hash, std::string_view password);

}  // namespace base
