/*
 * Turns UTF-8 bytes into runes and back, classifies runes, and builds trimming and quoting on top
 * of that. trimSpace and quote take the text one decodeRune at a time and move by the length it
 * returns. An invalid byte comes back as U+FFFD with length 1, while a genuine U+FFFD in the text
 * has length 3; quote relies on that difference to choose between an escape and the rune itself.
 */
#include "src/base/quote.h"

#include <fmt/format.h>

#include "src/base/char_class.h"

namespace base {

std::pair<char32_t, size_t> decodeRune(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c0 = b(0);
  if (c0 < 0x80) return {c0, 1};
  // The bounds test comes first, so a sequence cut off at the end of s fails without a read past
  // it.
  auto cont = [&](size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  constexpr std::pair<char32_t, size_t> bad{0xFFFD, 1};
  // 0xC0 and 0xC1 are left out: they could only begin a two-byte form of a rune below 0x80, which
  // UTF-8 forbids.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(1)) return bad;
    return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (b(1) & 0x3F)), 2};
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return bad;
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC.
    char32_t r = ((c0 & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    // Below 0x800 the three bytes are an overlong form (E0 80 80 would be U+0000), and D800..DFFF
    // are the UTF-16 surrogates; neither is valid UTF-8.
    if (r < 0x800 || (r >= 0xD800 && r <= 0xDFFF)) return bad;
    return {r, 3};
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return bad;
    char32_t r = ((c0 & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    // The lead byte F4 alone does not keep r in range: F4 90 80 80 would be 0x110000.
    if (r < 0x10000 || r > 0x10FFFF) return bad;
    return {r, 4};
  }
  return bad;
}

void appendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool isSpaceRune(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Format characters (Unicode category Cf) and private-use characters (Co), which glibc calls
// printable and Go escapes.
static bool isFormatOrPrivateUse(char32_t r) {
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range ranges[] = {
      {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
      {0x2060, 0x2064},   {0x2066, 0x206F},   {0xE000, 0xF8FF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
      {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0xFFFFD}, {0x100000, 0x10FFFD},
  };
  for (const Range& range : ranges) {
    if (r >= range.lo && r <= range.hi) return true;
  }
  return false;
}

bool isPrintRune(char32_t r) {
  if (r == ' ') return true;
  if (r < 0x20 || (r >= 0x7F && r < 0xA0)) return false;
  if (isSpaceRune(r) || isFormatOrPrivateUse(r)) return false;
  // Settled here so that the answer does not depend on the platform's tables.
  if (r == 0xFFFD) return true;
  return platformIsPrint(r);
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    auto [r, n] = decodeRune(s);
    if (!isSpaceRune(r) || (r == 0xFFFD && n == 1 && static_cast<unsigned char>(s[0]) >= 0x80)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Step back over one rune: find its first byte.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // For "a" followed by E3 80 80, start steps from 3 back to 1; U+3000 with length 3 then
    // reaches the end exactly and is cut off.
    auto [r, n] = decodeRune(s.substr(start));
    if (start + n != s.size()) {  // not a whole rune: an invalid byte, which is no space
      break;
    }
    if (!isSpaceRune(r) || (r == 0xFFFD && n == 1)) break;
    s.remove_suffix(n);
  }
  return s;
}

std::string quote(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    auto [r, n] = decodeRune(s);
    if (r == 0xFFFD && n == 1 && static_cast<unsigned char>(s[0]) >= 0x80) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[0]));
      s.remove_prefix(1);
      continue;
    }
    // Done before the switch, because its cases use continue to go straight to the next rune.
    s.remove_prefix(n);
    switch (r) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (isPrintRune(r)) {
      appendRune(out, r);
    } else if (r < ' ' || r == 0x7F) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
    } else if (r < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
    } else {
      out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
    }
  }
  out += '"';
  return out;
}

}  // namespace base
