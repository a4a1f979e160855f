// UTF-8 <-> UTF-16 for the Windows files: our texts are UTF-8, the Windows API's are UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace os {

/// The UTF-16 form of a UTF-8 text (invalid bytes become U+FFFD).
std::wstring widen(std::string_view utf8);

/// The UTF-8 form of a UTF-16 text.
std::string narrow(std::wstring_view utf16);

}  // namespace os
