#include <cwctype>
#include <locale.h>

#include "src/base/char_class.h"

namespace base {
namespace {

// glibc's classification of wide characters in the built-in UTF-8 locale.
locale_t utf8Locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

}  // namespace

bool platformIsPrint(char32_t r) { return iswprint_l(static_cast<wint_t>(r), utf8Locale()) != 0; }

bool platformIsAlnum(char32_t r) { return iswalnum_l(static_cast<wint_t>(r), utf8Locale()) != 0; }

}  // namespace base
