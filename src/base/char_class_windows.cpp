#include <windows.h>

#include "src/base/char_class.h"

namespace base {
namespace {

// The CT_CTYPE1 bits of r (its UTF-16 form; a pair of surrogates is classed by its first unit).
WORD ctype1(char32_t r) {
  wchar_t units[2];
  int n = 1;
  if (r > 0xFFFF) {
    r -= 0x10000;
    units[0] = static_cast<wchar_t>(0xD800 + (r >> 10));
    units[1] = static_cast<wchar_t>(0xDC00 + (r & 0x3FF));
    n = 2;
  } else {
    units[0] = static_cast<wchar_t>(r);
  }
  WORD types[2] = {0, 0};
  if (!GetStringTypeW(CT_CTYPE1, units, n, types)) return 0;
  return types[0];
}

}  // namespace

bool platformIsPrint(char32_t r) {
  if (r > 0xFFFF) return r <= 0x10FFFF;  // the tables class surrogates, not the characters they form
  WORD t = ctype1(r);
  return (t & C1_DEFINED) != 0 && (t & C1_CNTRL) == 0;
}

bool platformIsAlnum(char32_t r) { return (ctype1(r) & (C1_ALPHA | C1_DIGIT)) != 0; }

}  // namespace base
