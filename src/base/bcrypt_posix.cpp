/*
 * Hashes and checks passwords through crypt_r. bcryptHash has the library make a salted setting,
 * and bcryptMatches hashes again with the stored hash as the setting, then compares the two texts.
 */
#include "src/base/bcrypt.h"

#include <crypt.h>

#include <cstring>
#include <memory>

namespace base {
namespace {

constexpr int kCost = 10;
constexpr size_t kMaxPasswordBytes = 72;

}  // namespace

Result<std::string> bcryptHash(std::string_view password) {
  if (password.size() > kMaxPasswordBytes) return Error("bcrypt: password length exceeds 72 bytes");
  // crypt_r takes a C string, so anything after a zero byte would be ignored.
  if (password.find('\0') != std::string_view::npos) return Error("bcrypt: password contains a zero byte");
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // With no random bytes passed in, libxcrypt draws the salt from the system itself.
  if (crypt_gensalt_rn("$2b$", kCost, nullptr, 0, setting, sizeof setting) == nullptr) {
    return Error(std::string("bcrypt: ") + std::strerror(errno));
  }
  auto data = std::make_unique<crypt_data>();
  std::string pw(password);
  const char* out = crypt_r(pw.c_str(), setting, data.get());
  // Depending on how it is built, libxcrypt reports failure as null or as a string starting with
  // "*".
  if (out == nullptr || out[0] == '*') return Error("bcrypt: hashing failed");
  return std::string(out);
}

bool bcryptMatches(std::string_view hash, std::string_view password) {
  if (hash.size() < 7 || hash[0] != '$' || hash[1] != '2') return false;
  if (password.size() > kMaxPasswordBytes || password.find('\0') != std::string_view::npos) return false;
  auto data = std::make_unique<crypt_data>();
  std::string h(hash), pw(password);
  const char* out = crypt_r(pw.c_str(), h.c_str(), data.get());
  if (out == nullptr || out[0] == '*') return false;
  size_t n = std::strlen(out);
  // Equal lengths keep the loop below inside both strings.
  if (n != h.size()) return false;
  unsigned diff = 0;  // constant-time comparison
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(out[i] ^ h[i]);
  return diff == 0;
}

}  // namespace base
