/*
 * Computes a bcrypt hash from a password and a setting. bcryptWithSetting checks both, decodes the
 * salt and runs expand over one State: once with key and salt together, then 2^cost times with
 * each alone in turn. The finished State encrypts a fixed 24-byte text 64 times, and encode writes
 * the outcome in bcrypt's own alphabet.
 */
#include "src/base/bcrypt_blowfish.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "src/base/blowfish_tables.h"

namespace base {
namespace {

constexpr std::string_view kAlphabet = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr size_t kMaxPasswordBytes = 72;

struct State {
  uint32_t P[18];
  uint32_t S[4][256];

  State() {
    std::memcpy(P, blowfish::kInitP, sizeof P);
    std::memcpy(S, blowfish::kInitS, sizeof S);
  }
  ~State() {  // the state holds what the password became
    // Volatile keeps the compiler from dropping these writes to an object about to die.
    volatile uint32_t* p = P;
    for (size_t i = 0; i < sizeof P / sizeof P[0]; ++i) p[i] = 0;
    volatile uint32_t* s = &S[0][0];
    for (size_t i = 0; i < 4 * 256; ++i) s[i] = 0;
  }

  uint32_t f(uint32_t x) const {
    return ((S[0][x >> 24] + S[1][(x >> 16) & 0xFF]) ^ S[2][(x >> 8) & 0xFF]) + S[3][x & 0xFF];
  }

  void encrypt(uint32_t& l, uint32_t& r) const {
    uint32_t xl = l, xr = r;
    for (int i = 0; i < 16; ++i) {
      xl ^= P[i];
      xr ^= f(xl);
      std::swap(xl, xr);
    }
    // Undoes the loop's last swap, as Blowfish's final round does not exchange the halves.
    std::swap(xl, xr);
    xr ^= P[16];
    xl ^= P[17];
    l = xl;
    r = xr;
  }
};

// The next 4 bytes of data, big-endian, going round to its start.
uint32_t streamWord(const unsigned char* data, size_t len, size_t& at) {
  // The position carries over between calls: a 5-byte key gives bytes 0 1 2 3, then 4 0 1 2. len
  // must not be zero.
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) {
    w = (w << 8) | data[at];
    at = (at + 1) % len;
  }
  return w;
}

// Blowfish's key schedule with the salt mixed in (data null: the plain schedule).
void expand(State& st, const unsigned char* data, size_t dataLen, const unsigned char* key, size_t keyLen) {
  size_t j = 0;
  for (uint32_t& p : st.P) p ^= streamWord(key, keyLen, j);
  // l and r run on through P and the S boxes, and each encryption uses the entries already
  // replaced, so the order shapes the result. The salt position runs on too: P takes 72 bytes, so
  // a 16-byte salt enters the boxes at byte 8.
  uint32_t l = 0, r = 0;
  j = 0;
  auto next = [&](uint32_t& a, uint32_t& b) {
    if (data != nullptr) {
      l ^= streamWord(data, dataLen, j);
      r ^= streamWord(data, dataLen, j);
    }
    st.encrypt(l, r);
    a = l;
    b = r;
  };
  for (int i = 0; i < 18; i += 2) next(st.P[i], st.P[i + 1]);
  for (auto& box : st.S) {
    for (int k = 0; k < 256; k += 2) next(box[k], box[k + 1]);
  }
}

std::string encode(const unsigned char* data, size_t len) {
  std::string out;
  for (size_t i = 0; i < len; i += 3) {
    uint32_t group = static_cast<uint32_t>(data[i]) << 16;
    if (i + 1 < len) group |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (i + 2 < len) group |= data[i + 2];
    // A short last group is not padded: 16 bytes give 5 * 4 + 2 = 22 characters, 23 bytes give 7 *
    // 4 + 3 = 31.
    size_t chars = len - i >= 3 ? 4 : len - i + 1;
    for (size_t c = 0; c < chars; ++c) out.push_back(kAlphabet[(group >> (18 - 6 * c)) & 0x3F]);
  }
  return out;
}

bool decodeSalt(std::string_view text, unsigned char (&out)[16]) {
  uint32_t bits = 0;
  int have = 0;
  size_t n = 0;
  for (char c : text) {
    size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) return false;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    have += 6;
    if (have >= 8) {
      have -= 8;
      if (n < 16) out[n++] = static_cast<unsigned char>((bits >> have) & 0xFF);
    }
  }
  // 22 characters carry 132 bits; the 4 left over are ignored, so salts differing only there
  // decode alike.
  return n == 16;
}

}  // namespace

std::string bcryptSalt(const unsigned char (&bytes)[16]) { return encode(bytes, 16); }

Result<std::string> bcryptWithSetting(std::string_view password, std::string_view setting) {
  if (password.size() > kMaxPasswordBytes) return Error("bcrypt: password length exceeds 72 bytes");
  // The key repeats with its terminating zero, so "a" and "a", zero, "a" would hash alike.
  if (password.find('\0') != std::string_view::npos) return Error("bcrypt: password contains a zero byte");
  if (setting.size() < 29 || setting[0] != '$' || setting[1] != '2' ||
      (setting[2] != 'a' && setting[2] != 'b' && setting[2] != 'y') || setting[3] != '$' || setting[6] != '$' ||
      setting[4] < '0' || setting[4] > '9' || setting[5] < '0' || setting[5] > '9') {
    return Error("bcrypt: malformed setting");
  }
  int cost = (setting[4] - '0') * 10 + (setting[5] - '0');
  if (cost < 4 || cost > 31) return Error("bcrypt: cost out of range");
  unsigned char salt[16];
  if (!decodeSalt(setting.substr(7, 22), salt)) return Error("bcrypt: malformed salt");

  // The key is the password with its terminating zero byte, at most 72 bytes in all.
  unsigned char key[kMaxPasswordBytes + 1];
  std::memcpy(key, password.data(), password.size());
  key[password.size()] = 0;
  // A 72-byte password fills the key, and its zero byte is left out.
  size_t keyLen = std::min(password.size() + 1, kMaxPasswordBytes);

  State st;
  expand(st, salt, sizeof salt, key, keyLen);
  // Cost 10 makes 1024 rounds. Within a round the key must come before the salt.
  for (uint64_t round = 0, rounds = uint64_t{1} << cost; round < rounds; ++round) {
    expand(st, nullptr, 0, key, keyLen);
    expand(st, nullptr, 0, salt, sizeof salt);
  }
  volatile unsigned char* wipe = key;
  for (size_t i = 0; i < sizeof key; ++i) wipe[i] = 0;

  static const unsigned char kText[] = "OrpheanBeholderScryDoubt";
  uint32_t data[6];
  size_t j = 0;
  for (uint32_t& w : data) w = streamWord(kText, 24, j);
  for (int i = 0; i < 64; ++i) {
    for (int b = 0; b < 6; b += 2) st.encrypt(data[b], data[b + 1]);
  }
  unsigned char bytes[24];
  for (int i = 0; i < 6; ++i) {
    for (int k = 0; k < 4; ++k) bytes[4 * i + k] = static_cast<unsigned char>(data[i] >> (24 - 8 * k));
  }
  // The 24th byte is dropped by bcrypt's format, giving 7 + 22 + 31 = 60 characters.
  return std::string(setting.substr(0, 7)) + encode(salt, 16) + encode(bytes, 23);
}

}  // namespace base
