// bcrypt on Windows, whose C library has none: our own eksblowfish, salted from the system's
// random source.
#include <windows.h>
#include <bcrypt.h>

#include "src/base/bcrypt.h"
#include "src/base/bcrypt_blowfish.h"

namespace base {

Result<std::string> bcryptHash(std::string_view password) {
  if (password.size() > 72) return Error("bcrypt: password length exceeds 72 bytes");
  unsigned char salt[16];
  if (BCryptGenRandom(nullptr, salt, sizeof salt, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    return Error("bcrypt: the random source failed");
  }
  return bcryptWithSetting(password, "$2b$10$" + bcryptSalt(salt));
}

bool bcryptMatches(std::string_view hash, std::string_view password) {
  Result<std::string> out = bcryptWithSetting(password, hash);
  if (!out.ok() || out->size() != hash.size()) return false;
  unsigned diff = 0;  // constant-time comparison
  for (size_t i = 0; i < hash.size(); ++i) diff |= static_cast<unsigned char>((*out)[i] ^ hash[i]);
  return diff == 0;
}

}  // namespace base
