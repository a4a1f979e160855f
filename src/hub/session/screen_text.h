// Text fitted to the columns of a player's terminal: how many columns a rune takes, and names cut
// to a width at a rune's boundary, with a mark where they were cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hub::session {

/// The mark at the end of a text that was cut to fit.
inline constexpr char kCutMark = '~';

/// The columns a rune takes on a terminal: 0 for combining marks and joiners, 2 for the wide runes
/// of East Asian scripts and emoji, 1 for the rest.
size_t runeColumns(char32_t r);

/// The columns text takes (control characters and bytes that are not UTF-8 count as one, as
/// fitted() shows them).
size_t textColumns(std::string_view text);

/// text as it can stand on a screen within columns: control characters and bytes that are not
/// UTF-8 shown as "?", and, when it is wider, cut at a rune's boundary with kCutMark as its last
/// column. Text that fits and holds neither comes back as it is. The columns it takes go to *used.
std::string fitted(std::string_view text, size_t columns, size_t* used = nullptr);

}  // namespace hub::session
