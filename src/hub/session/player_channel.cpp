/*
 * Sets a last line apart with CR LF on both sides.
 */
#include "src/hub/session/player_channel.h"

#include <fmt/format.h>

namespace hub::session {

std::string lastLineText(const std::string& line) { return fmt::format("\r\n{}\r\n", line); }

}  // namespace hub::session
