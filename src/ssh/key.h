// SSH keys: the hub's Ed25519 host key in the OpenSSH private-key format, public-key texts and
// SHA-256 fingerprints as OpenSSH prints them.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "src/base/error.h"

namespace ssh {

/// An SSH key (private or public). Movable, not copyable.
class Key {
 public:
  Key(Key&&) noexcept;
  Key& operator=(Key&&) noexcept;
  ~Key();

  /// A new Ed25519 key as an unencrypted OpenSSH private-key file text ("-----BEGIN OPENSSH PRIVATE KEY-----")
  /// carrying comment.
  static base::Result<std::string> generateEd25519(std::string_view comment);
  /// Parses an unencrypted private key file text of any type the SSH library accepts.
  static base::Result<Key> parsePrivate(std::string_view text);
  /// Parses a public key from its type name and standard Base64 wire encoding.
  static base::Result<Key> parsePublic(std::string_view typeName, std::string_view base64);

  /// The type name on the wire, e.g. "ssh-ed25519".
  std::string typeName() const;
  /// Standard Base64 (with padding) of the public key's wire encoding.
  std::string publicBase64() const;
  /// "SHA256:" and the unpadded standard Base64 of the SHA-256 digest of the public key's wire encoding.
  std::string fingerprint() const;

  /// The library's handle; for src/ssh only.
  void* handle() const { return key_; }
  /// Takes over a library handle; for src/ssh only.
  explicit Key(void* handle) : key_(handle) {}

 private:
  void* key_ = nullptr;  // ssh_key
};

}  // namespace ssh
