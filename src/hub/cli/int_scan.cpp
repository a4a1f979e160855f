// Whole numbers read as Go's fmt.Sscan reads them into an int64, with the same error texts:
// "EOF" when there is nothing but blanks, "expected integer" when no digit follows, and
// strconv's "strconv.ParseInt: parsing "...": invalid syntax" / "value out of range".
#include <fmt/format.h>

#include "src/base/quote.h"
#include "src/hub/cli/cli.h"

namespace hub::cli {
namespace {

// Turns command text into an int64 in two passes. scanInt skips blanks and gathers a token of
// sign, base prefix and digits, stopping quietly at the first character that does not fit, so
// "12abc" gives 12 and a caller that wants the whole text used must check that itself. parseInt
// then works the base out again from the token, computes the value and checks its range, calling
// underscoreOK only when it met an underscore.
bool isDigitFor(char c, int base) {
  if (c == '_') return true;  // the scanner takes underscores; the parser checks their places
  switch (base) {
    case 2: return c == '0' || c == '1';
    case 8: return c >= '0' && c <= '7';
    case 16: return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    default: return c >= '0' && c <= '9';
  }
}

// Setting bit 0x20 folds ASCII capitals only; other characters may change too, but none of them
// becomes a letter, so the callers' letter tests stay exact.
char lower(char c) { return static_cast<char>(c | 0x20); }

// Underscores must sit between digits (or after a base prefix).
bool underscoreOK(std::string_view s) {
  // Holds the kind of the last character: '^' at the start, '0' for a digit or prefix, '_' for an
  // underscore, '!' for anything else. "1_000" and "0x_1" pass; "1__0" and "1_" fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

base::Error numError(std::string_view token, std::string_view why) {
  return base::Error(fmt::format("strconv.ParseInt: parsing {}: {}", base::quote(token), why));
}

// strconv.ParseInt(token, 0, 64).
base::Result<int64_t> parseInt(std::string_view token) {
  std::string_view s = token;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return numError(token, "invalid syntax");
  std::string_view digits = s;
  int base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      digits.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      digits.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      digits.remove_prefix(2);
    } else {
      // A bare "0x" is too short for the prefix branches and lands here, where 'x' fails as an
      // octal digit. "0" leaves no digits and gives 0.
      base = 8;
      digits.remove_prefix(1);
    }
  }
  constexpr uint64_t kMax = ~uint64_t{0};
  // The smallest n for which n * base no longer fits 64 bits; the test must come before the
  // multiplication.
  const uint64_t cutoff = kMax / static_cast<uint64_t>(base) + 1;
  bool underscores = false;
  bool overflow = false;
  uint64_t n = 0;
  for (char c : digits) {
    int d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = lower(c) - 'a' + 10;
    } else {
      return numError(token, "invalid syntax");
    }
    if (d >= base) return numError(token, "invalid syntax");
    if (n >= cutoff) {
      overflow = true;
      break;
    }
    n *= static_cast<uint64_t>(base);
    uint64_t n1 = n + static_cast<uint64_t>(d);
    // Unsigned addition wraps, so a smaller sum means overflow.
    if (n1 < n) {
      overflow = true;
      break;
    }
    n = n1;
  }
  if (!overflow && underscores && !underscoreOK(s)) return numError(token, "invalid syntax");
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  // The negative side reaches one further: -9223372036854775808 is accepted, +9223372036854775808
  // is not.
  if (overflow || (!neg && n >= kLimit) || (neg && n > kLimit)) return numError(token, "value out of range");
  // Negating while still unsigned keeps 2^63 clear of signed overflow.
  if (neg) return static_cast<int64_t>(~n + 1);
  return static_cast<int64_t>(n);
}

}  // namespace

base::Result<int64_t> scanInt(std::string_view text) {
  size_t pos = 0;
  // Blanks, line ends included, as the scanner's white space.
  while (pos < text.size()) {
    auto [r, len] = base::decodeRune(text.substr(pos));
    bool invalid = r == 0xFFFD && len == 1 && static_cast<unsigned char>(text[pos]) >= 0x80;
    if (invalid || !base::isSpaceRune(r)) break;
    pos += len;
  }
  if (pos == text.size()) return base::Error("EOF");
  std::string token;
  if (text[pos] == '+' || text[pos] == '-') token += text[pos++];
  int base = 10;
  bool haveDigits = false;
  if (pos < text.size() && text[pos] == '0') {
    token += text[pos++];
    haveDigits = true;
    // A leading zero means octal: "010" gives 8, and "08" stops before the 8 and gives 0.
    base = 8;
    if (pos < text.size()) {
      char c = lower(text[pos]);
      if (c == 'b' || c == 'o' || c == 'x') {
        token += text[pos++];
        base = c == 'b' ? 2 : c == 'o' ? 8 : 16;
      }
    }
  }
  if (!haveDigits) {
    if (pos == text.size()) return base::Error("EOF");
    if (!isDigitFor(text[pos], base)) return base::Error("expected integer");
  }
  while (pos < text.size() && isDigitFor(text[pos], base)) token += text[pos++];
  return parseInt(token);
}

}  // namespace hub::cli
