// A new Ed25519 key from the platform's crypto library: OpenSSL on Linux (ed25519_posix.cpp),
// libgcrypt on Windows (ed25519_windows.cpp), the library that libssh itself uses there.
#pragma once

#include <string>

#include "src/base/error.h"

namespace ssh::detail {

/// A new key pair: the 32-byte private seed and the 32-byte public key.
base::Error newEd25519(std::string& seed, std::string& pub);

/// Fills buf with len bytes from the crypto library's random source.
base::Error cryptoRandom(void* buf, size_t len);

}  // namespace ssh::detail
