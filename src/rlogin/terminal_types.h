// Terminal types: what a BBS's RLogin client puts in the handshake's terminal field when it has no
// door code to send. A terminal type is never a door code, so that a member BBS's menu launch that
// fills the field with its caller's terminal ("ansi", "xterm-256color") opens the menu instead of
// starting a door of that name.
#pragma once

#include <string_view>

namespace rlogin {

/// Whether text names a terminal type rather than a door: one of the known names ("ansi",
/// "vt100", "syncterm", ...) or a name beginning "xterm", "screen", "tmux" or "rxvt", compared
/// without regard to the case of ASCII letters.
bool IsTerminalType(std::string_view text);

}  // namespace rlogin
