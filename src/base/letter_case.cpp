/*
 * Folds case by fixed mappings: the ascii functions apply the single-character versions to a copy
 * or inside a comparison, while foldJSONKey decodes runes and maps each one through upperToASCII.
 */
#include "src/base/letter_case.h"

#include "src/base/quote.h"

namespace base {
namespace ascii {

std::string toLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = toLower(c);
  return out;
}

std::string toUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = toUpper(c);
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (toLower(a[i]) != toLower(b[i])) return false;
  }
  return true;
}

}  // namespace ascii

char32_t upperToASCII(char32_t r) {
  if (r >= 'a' && r <= 'z') return r - 'a' + 'A';
  if (r == 0x131) return 'I';
  if (r == 0x17F) return 'S';
  return r;
}

std::string foldJSONKey(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  while (!key.empty()) {
    auto [r, n] = decodeRune(key);
    char32_t up = upperToASCII(r);
    // A changed rune always shrinks to one byte: U+0131 is two bytes in and "I" out. Otherwise the
    // source bytes are copied, because encoding r again would turn an invalid byte into U+FFFD.
    if (up != r) {
      out += static_cast<char>(up);  // always ASCII
    } else {
      out.append(key.substr(0, n));
    }
    key.remove_prefix(n);
  }
  return out;
}

}  // namespace base
