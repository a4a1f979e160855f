// need and when: the two small helpers every command family uses.
#include <ctime>

#include <fmt/format.h>

#include "src/hub/cli/cli.h"

namespace hub::cli {

// Checks and formats what commands take and print. need counts the command word itself, so "set
// <key> <value>" asks for 3, and extra words pass.
base::Error need(const std::vector<std::string>& words, size_t n, std::string_view usage) {
  if (words.size() < n) return base::Error(fmt::format("usage: quorvel {}", usage));
  return base::Error();
}

std::string when(const base::Time& t) {
  if (t.isZero()) return "never";
  std::time_t secs = static_cast<std::time_t>(t.unixSeconds);
  std::tm local{};
  // Null means the time cannot be expressed as a calendar date.
  if (localtime_r(&secs, &local) == nullptr) return "never";
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", local.tm_year + 1900L, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min);
}

}  // namespace hub::cli
