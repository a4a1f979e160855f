#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

#include "src/ssh/ed25519.h"

namespace ssh::detail {
namespace {

constexpr size_t kEd25519Bytes = 32;

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

}  // namespace

base::Error newEd25519(std::string& seed, std::string& pub) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!pkey) return base::Error("generating an Ed25519 key failed");
  seed.assign(kEd25519Bytes, '\0');
  pub.assign(kEd25519Bytes, '\0');
  size_t seedLen = kEd25519Bytes, pubLen = kEd25519Bytes;
  if (EVP_PKEY_get_raw_private_key(pkey.get(), reinterpret_cast<unsigned char*>(seed.data()), &seedLen) != 1 ||
      EVP_PKEY_get_raw_public_key(pkey.get(), reinterpret_cast<unsigned char*>(pub.data()), &pubLen) != 1 ||
      seedLen != kEd25519Bytes || pubLen != kEd25519Bytes) {
    return base::Error("reading the new Ed25519 key failed");
  }
  return base::Error();
}

base::Error cryptoRandom(void* buf, size_t len) {
  if (RAND_bytes(static_cast<unsigned char*>(buf), static_cast<int>(len)) != 1) {
    return base::Error("the random source failed");
  }
  return base::Error();
}

}  // namespace ssh::detail
