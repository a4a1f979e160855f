#include "src/ssh/key.h"

#include <cstdint>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <libssh/libssh.h>

#include "src/ssh/ed25519.h"

namespace ssh {
namespace {

constexpr size_t kLineWidth = 70;  // columns of Base64 per line, as OpenSSH writes them

ssh_key keyOf(void* handle) { return static_cast<ssh_key>(handle); }

// Overwrites secret bytes in a way the compiler keeps.
void wipe(std::string& s) {
  volatile char* p = s.data();
  for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
}

// The SSH wire format: big-endian 32-bit integers and length-prefixed strings.
class WireBuffer {
 public:
  void uint32(uint32_t n) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  void string(std::string_view s) {
    uint32(static_cast<uint32_t>(s.size()));
    bytes_.append(s);
  }
  void raw(std::string_view s) { bytes_.append(s); }
  void byte(uint8_t b) { bytes_.push_back(static_cast<char>(b)); }
  size_t size() const { return bytes_.size(); }
  const std::string& bytes() const { return bytes_; }
  ~WireBuffer() { wipe(bytes_); }

 private:
  std::string bytes_;
};

// Standard Base64 with padding.
std::string base64(std::string_view data) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve(4 * ((data.size() + 2) / 3));
  for (size_t i = 0; i < data.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(data[i])) << 16;
    if (i + 1 < data.size()) group |= static_cast<uint32_t>(static_cast<unsigned char>(data[i + 1])) << 8;
    if (i + 2 < data.size()) group |= static_cast<unsigned char>(data[i + 2]);
    size_t chars = data.size() - i >= 3 ? 4 : data.size() - i + 1;
    for (size_t c = 0; c < 4; ++c) out.push_back(c < chars ? kAlphabet[(group >> (18 - 6 * c)) & 0x3F] : '=');
  }
  return out;
}

// A string whose bytes are wiped when it goes.
struct SecretBytes {
  std::string bytes;
  ~SecretBytes() { wipe(bytes); }
};

}  // namespace

Key::Key(Key&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }

Key& Key::operator=(Key&& other) noexcept {
  if (this != &other) {
    if (key_ != nullptr) ssh_key_free(keyOf(key_));
    key_ = other.key_;
    other.key_ = nullptr;
  }
  return *this;
}

Key::~Key() {
  if (key_ != nullptr) ssh_key_free(keyOf(key_));
}

base::Result<std::string> Key::generateEd25519(std::string_view comment) {
  SecretBytes seed;
  std::string pub;
  if (base::Error err = detail::newEd25519(seed.bytes, pub)) return err;
  uint32_t check = 0;
  if (base::Error err = detail::cryptoRandom(&check, sizeof check)) return err;

  WireBuffer publicBlob;
  publicBlob.string("ssh-ed25519");
  publicBlob.string(pub);

  // The private section: two equal check numbers (they tell a wrong passphrase; here there is none),
  // the key, its comment, and padding 1, 2, 3... to the cipher's block size, 8 for "none".
  WireBuffer secret;
  secret.uint32(check);
  secret.uint32(check);
  secret.string("ssh-ed25519");
  secret.string(pub);
  SecretBytes privateKey{seed.bytes + pub};  // OpenSSH keeps the seed followed by the public key
  secret.string(privateKey.bytes);
  secret.string(comment);
  for (uint8_t pad = 1; secret.size() % 8 != 0; ++pad) secret.byte(pad);

  WireBuffer file;
  file.raw(std::string_view("openssh-key-v1\0", 15));
  file.string("none");  // cipher
  file.string("none");  // key derivation
  file.string("");      // its options
  file.uint32(1);       // one key
  file.string(publicBlob.bytes());
  file.string(secret.bytes());

  SecretBytes encoded{base64(file.bytes())};
  std::string text = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
  for (size_t i = 0; i < encoded.bytes.size(); i += kLineWidth) {
    text.append(encoded.bytes, i, kLineWidth);
    text += '\n';
  }
  text += "-----END OPENSSH PRIVATE KEY-----\n";
  return text;
}

base::Result<Key> Key::parsePrivate(std::string_view text) {
  std::string copy(text);
  ssh_key key = nullptr;
  int rc = ssh_pki_import_privkey_base64(copy.c_str(), nullptr, nullptr, nullptr, &key);
  wipe(copy);
  if (rc != SSH_OK || key == nullptr) {
    if (key != nullptr) ssh_key_free(key);
    return base::Error("ssh: cannot read the private key (unknown, malformed or encrypted key)");
  }
  return Key(key);
}

base::Result<Key> Key::parsePublic(std::string_view typeName, std::string_view base64Text) {
  std::string name(typeName), b64(base64Text);
  enum ssh_keytypes_e type = ssh_key_type_from_name(name.c_str());
  if (type == SSH_KEYTYPE_UNKNOWN) return base::Error(fmt::format("ssh: unknown key type {}", name));
  ssh_key key = nullptr;
  if (ssh_pki_import_pubkey_base64(b64.c_str(), type, &key) != SSH_OK || key == nullptr) {
    if (key != nullptr) ssh_key_free(key);
    return base::Error(fmt::format("ssh: cannot read the {} public key", name));
  }
  return Key(key);
}

std::string Key::typeName() const {
  if (key_ == nullptr) return "";
  const char* name = ssh_key_type_to_char(ssh_key_type(keyOf(key_)));
  return name != nullptr ? name : "";
}

std::string Key::publicBase64() const {
  if (key_ == nullptr) return "";
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(keyOf(key_), &b64) != SSH_OK || b64 == nullptr) return "";
  std::string out(b64);
  ssh_string_free_char(b64);
  return out;
}

std::string Key::fingerprint() const {
  if (key_ == nullptr) return "";
  unsigned char* hash = nullptr;
  size_t len = 0;
  if (ssh_get_publickey_hash(keyOf(key_), SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK || hash == nullptr) {
    return "";
  }
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  ssh_clean_pubkey_hash(&hash);
  if (text == nullptr) return "";
  std::string out(text);
  ssh_string_free_char(text);
  return out;
}

}  // namespace ssh
