/*
 * Matches a text against whole names first, then against family prefixes, both without regard to
 * ASCII case.
 */
#include "src/rlogin/terminal_types.h"

#include "src/base/letter_case.h"

namespace rlogin {

namespace {

constexpr std::string_view names[] = {
    "ansi",  "ansi-bbs", "pc-ansi", "avatar", "ascii", "dumb",     "vt52",  "vt100", "vt102",
    "vt220", "vt320",    "linux",   "cterm",  "syncterm", "putty", "petscii",
};

constexpr std::string_view families[] = {"xterm", "screen", "tmux", "rxvt"};

}  // namespace

bool IsTerminalType(std::string_view text) {
  for (std::string_view name : names) {
    if (base::ascii::equalFold(text, name)) return true;
  }
  for (std::string_view family : families) {
    // Anything may follow the prefix: "XTERM-256color" matches by its first five letters, while
    // "xter" is too short.
    if (text.size() >= family.size() && base::ascii::equalFold(text.substr(0, family.size()), family)) return true;
  }
  return false;
}

}  // namespace rlogin
