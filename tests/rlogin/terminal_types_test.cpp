/*
 * Checks IsTerminalType, which tells terminal names from other text by whole names and by families
 * such as "xterm-256color" or "screen.linux", in upper or lower case.
 */
#include "src/rlogin/terminal_types.h"

#include <string>

#include <gtest/gtest.h>

namespace rlogin {
namespace {

TEST(TerminalTypes, NamesAndFamiliesWithoutRegardToCase) {
  struct Case {
    std::string text;
    bool terminal;
  };
  // The false rows mark the edges: a known name with something added ("ansi2", "ansi " with its
  // blank), one cut short ("xter", "vt10"), and a family name that is not at the start ("mytmux").
  const Case cases[] = {
      {"ansi", true},        {"ANSI", true},          {"Ansi-BBS", true},      {"pc-ansi", true},
      {"vt100", true},       {"VT320", true},         {"syncterm", true},      {"PETSCII", true},
      {"xterm", true},       {"xterm-256color", true}, {"TMUX-256COLOR", true}, {"screen.linux", true},
      {"rxvt-unicode", true}, {"dumb", true},          {"lord", false},         {"", false},
      {"ansi2", false},      {"xter", false},         {"vt10", false},         {"mytmux", false},
      {"tw2002", false},     {"ansi ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsTerminalType(c.text), c.terminal) << c.text;
}

}  // namespace
}  // namespace rlogin
