// Durations written the way Go prints them: 0s, 45s, 1m0s, 2m5s, 1h0m0s.
#pragma once

#include <chrono>
#include <string>

namespace base {

/// The duration rounded to whole seconds (halves away from zero), as hours, minutes and seconds with
/// unit letters: the largest unit present and every smaller one down to seconds.
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace base
