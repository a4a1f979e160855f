// The C library's classification of a Unicode character beyond ASCII, one implementation per
// platform: glibc's built-in UTF-8 locale (char_class_posix.cpp) or Windows's character-type
// tables (char_class_windows.cpp). The two agree on letters, digits and printable characters in
// common use; they may differ on rare or newly assigned ones.
#pragma once

namespace base {

/// A printable character (graphic or space) by the platform's tables.
bool platformIsPrint(char32_t r);

/// A letter or a digit by the platform's tables.
bool platformIsAlnum(char32_t r);

}  // namespace base
