// Go-style quoting (%q): the text in double quotes, printable Unicode kept, everything else escaped.
#pragma once

#include <string>
#include <string_view>

namespace base {

/// Quotes text as Go's strconv.Quote does: \a \b \f \n \r \t \v \\ \" escapes, \xNN for bytes that
/// are not valid UTF-8, \uNNNN or \UNNNNNNNN for runes that are not printable.
std::string quote(std::string_view text);

/// Decodes one UTF-8 rune at the start of text. Returns the rune and its length in bytes;
/// an invalid or truncated sequence gives U+FFFD with length 1. text must not be empty.
std::pair<char32_t, size_t> decodeRune(std::string_view text);

/// Appends the UTF-8 encoding of r.
void appendRune(std::string& out, char32_t r);

/// True for the runes Go calls printable: letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrintRune(char32_t r);

/// True for Unicode white space.
bool isSpaceRune(char32_t r);

/// text without Unicode white space at both ends.
std::string_view trimSpace(std::string_view text);

}  // namespace base
