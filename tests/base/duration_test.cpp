/*
 * Checks formatDuration against fixed texts in whole seconds, with hours that do not roll over
 * into days.
 */
#include "src/base/duration.h"

#include <gtest/gtest.h>

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Duration, PrintsLikeGo) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* want;
  };
  // Rounding comes before the split into units: 59500ms becomes 60s, hence 1m0s, and -400ms loses
  // its minus sign.
  const Case cases[] = {
      {0s, "0s"},
      {45s, "45s"},
      {60s, "1m0s"},
      {125s, "2m5s"},
      {3600s, "1h0m0s"},
      {3661s, "1h1m1s"},
      {90061s, "25h1m1s"},
      {499ms, "0s"},
      {500ms, "1s"},  // halves round away from zero
      {1499ms, "1s"},
      {59500ms, "1m0s"},
      {-5s, "-5s"},
      {-400ms, "0s"},
      {-90s, "-1m30s"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatDuration(c.d), c.want) << c.d.count();
}

}  // namespace
}  // namespace base
