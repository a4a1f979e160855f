// The algorithms both ends of our SSH connections offer: one list per kind, set on every session the
// hub accepts and every session the connector opens, so that the two can never drift apart.
//
// Who must be able to connect: connectors of this and earlier versions (libssh 0.10, also built with
// libgcrypt for Windows), and the tools people debug a hub with: OpenSSH's ssh, PuTTY's plink and
// paramiko. Each list is the modern part of what those share; every name outside the modern set says
// which of them keeps it there.
#pragma once

#include <libssh/libssh.h>

#include "src/base/error.h"

namespace ssh::algorithms {

/// Key exchange: Curve25519 only, under its standard name and the older libssh one (which paramiko
/// 2.12 knows it by). Every peer above has it, so no finite-field Diffie-Hellman group is kept.
/// libssh adds its strict key exchange marker (kex-strict-*-v00@openssh.com) behind this list itself.
inline constexpr const char* kKeyExchange = "curve25519-sha256,curve25519-sha256@libssh.org";

/// Host keys: a hub's key is Ed25519 and nothing else, and the connector accepts no other type.
inline constexpr const char* kHostKeys = "ssh-ed25519";

/// Ciphers, fastest first. With AES-NI (and VAES) AES-GCM through OpenSSL costs the least CPU per
/// byte of the AEAD ciphers libssh has, just ahead of its chacha20-poly1305 (the connector road's
/// bulk benchmark), and both need no separate MAC. The CTR modes come last because paramiko 2.12
/// (Debian 12) has no AEAD cipher at all. libssh drops from a list what its crypto backend lacks.
inline constexpr const char* kCiphers =
    "aes128-gcm@openssh.com,chacha20-poly1305@openssh.com,aes256-gcm@openssh.com,aes256-ctr,aes128-ctr";

/// MACs, used only with the CTR ciphers: encrypt-then-MAC only.
inline constexpr const char* kMacs = "hmac-sha2-256-etm@openssh.com,hmac-sha2-512-etm@openssh.com";

/// Compression: none. Terminal traffic is small, and compressing before encrypting only helps an
/// attacker guess at what is inside.
inline constexpr const char* kCompression = "none";

/// Sets every list above on a session: a client session before ssh_connect, a server session after
/// ssh_bind_accept_fd (which copies the bind's own lists over the session's) and before the key exchange.
base::Error apply(ssh_session session);

}  // namespace ssh::algorithms
