// Letter case by fixed rules, never by the locale: the ASCII case in which tags, door codes, SSH
// users, player IDs and settings keys are compared and stored, and the few runes outside ASCII
// whose upper case is an ASCII letter, which the menu keys and the JSON keys of the hub folder's
// files also accept.
#pragma once

#include <string>
#include <string_view>

namespace base {
namespace ascii {

/// c in lower or upper case when it is an ASCII letter; every other byte unchanged.
constexpr char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char toUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

/// text with its ASCII letters in lower or upper case; every other byte (UTF-8 included) unchanged.
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);

/// Equality without regard to the case of ASCII letters; every other byte must match exactly.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace ascii

/// The upper case of r when that is an ASCII letter: 'a'..'z', and the two lower-case runes
/// outside ASCII whose upper case is one, dotless i (U+0131) -> 'I' and long s (U+017F) -> 'S'.
/// Every other rune unchanged. The menu reads its keys by it.
char32_t upperToASCII(char32_t r);

/// key with each rune upper-cased by upperToASCII; every other byte (invalid UTF-8 included) kept
/// as it is. Two JSON keys with the same fold name the same record field, the way the hub folder's
/// files have always been read: "Tag", "TAG" and "tag" are one key, and so are "ı" and "I".
std::string foldJSONKey(std::string_view key);

}  // namespace base
