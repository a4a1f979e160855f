/*
 * Counts the lines of a Report and turns them into text, one per line; print leaves the form of
 * each to lineText.
 */
#include "src/hub/check/report.h"

#include <fmt/format.h>

namespace hub::check {

int Report::count(Level level) const {
  int n = 0;
  for (const Line& l : lines_) n += l.level == level ? 1 : 0;
  return n;
}

std::string lineText(const Line& line) {
  switch (line.level) {
    // Padded to nine characters, the width of "warning  " and "problem  ", so that the texts line
    // up.
    case Level::ok: return "ok       " + line.what;
    case Level::warning: return fmt::format("warning  {} -> {}", line.what, line.fix);
    case Level::problem: return fmt::format("problem  {} -> {}", line.what, line.fix);
  }
  return line.what;
}

std::string count(int64_t n, const char* one, const char* many) {
  // Only exactly 1 takes the singular.
  return fmt::format("{} {}", n, n == 1 ? one : many);
}

void Report::print(std::ostream& out) const {
  for (const Line& l : lines_) out << lineText(l) << '\n';
}

}  // namespace hub::check
