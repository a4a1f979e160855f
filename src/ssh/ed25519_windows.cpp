#include <gcrypt.h>

#include <cstring>

#include "src/ssh/ed25519.h"

namespace ssh::detail {
namespace {

constexpr size_t kEd25519Bytes = 32;

// Owns an S-expression of libgcrypt.
struct Sexp {
  gcry_sexp_t s = nullptr;
  ~Sexp() {
    if (s != nullptr) gcry_sexp_release(s);
  }
};

// The value of token in key as exactly 32 bytes: a leading 0x40 (the compressed-point prefix) is
// dropped, a number shorter than 32 bytes is padded in front with zero bytes.
bool value32(gcry_sexp_t key, const char* token, std::string& out) {
  Sexp part;
  part.s = gcry_sexp_find_token(key, token, 0);
  if (part.s == nullptr) return false;
  size_t len = 0;
  const char* data = gcry_sexp_nth_data(part.s, 1, &len);
  if (data == nullptr) return false;
  if (len == kEd25519Bytes + 1 && static_cast<unsigned char>(data[0]) == 0x40) {
    ++data;
    --len;
  }
  if (len > kEd25519Bytes) return false;
  out.assign(kEd25519Bytes - len, '\0');
  out.append(data, len);
  return true;
}

}  // namespace

base::Error newEd25519(std::string& seed, std::string& pub) {
  gcry_check_version(nullptr);  // libssh has done it already when it runs; harmless again
  Sexp params, key;
  if (gcry_sexp_build(&params.s, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))") != 0 ||
      gcry_pk_genkey(&key.s, params.s) != 0) {
    return base::Error("generating an Ed25519 key failed");
  }
  if (!value32(key.s, "d", seed) || !value32(key.s, "q", pub)) return base::Error("reading the new Ed25519 key failed");
  return base::Error();
}

base::Error cryptoRandom(void* buf, size_t len) {
  gcry_randomize(buf, len, GCRY_STRONG_RANDOM);
  return base::Error();
}

}  // namespace ssh::detail
