/*
 * Rounds a duration to whole seconds and prints it from its largest nonzero unit down.
 */
#include "src/base/duration.h"

#include <fmt/format.h>

namespace base {

std::string formatDuration(std::chrono::nanoseconds d) {
  long long ns = d.count();
  bool negative = ns < 0;
  // Unsigned subtraction also handles the most negative count, whose signed negation would
  // overflow.
  unsigned long long mag = negative ? 0ULL - static_cast<unsigned long long>(ns) : static_cast<unsigned long long>(ns);
  unsigned long long secs = (mag + 500'000'000ULL) / 1'000'000'000ULL;
  // -0.4 s rounds to zero and prints "0s".
  std::string sign = negative && secs > 0 ? "-" : "";
  unsigned long long h = secs / 3600, m = secs / 60 % 60, s = secs % 60;
  if (h > 0) return fmt::format("{}{}h{}m{}s", sign, h, m, s);
  if (m > 0) return fmt::format("{}{}m{}s", sign, m, s);
  return fmt::format("{}{}s", sign, s);
}

}  // namespace base
