// An instant in UTC with nanoseconds, able to hold the zero time (0001-01-01T00:00:00Z) that the
// hub's files use for "never". Written and read as RFC 3339 text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "src/base/error.h"

namespace base {

struct Time {
  int64_t unixSeconds = kZeroUnixSeconds;  ///< seconds since 1970-01-01T00:00:00Z
  int32_t nanos = 0;                       ///< 0..999999999

  /// Seconds from 1970 back to 0001-01-01T00:00:00Z, the zero time.
  static constexpr int64_t kZeroUnixSeconds = -62135596800;

  static Time zero() { return Time{}; }
  /// The current time in UTC.
  static Time now();
  bool isZero() const { return unixSeconds == kZeroUnixSeconds && nanos == 0; }

  /// RFC 3339 in UTC with the fraction to nanoseconds, trailing zeros (and a bare point) dropped:
  /// 2024-03-05T16:04:05.12Z, 0001-01-01T00:00:00Z.
  std::string rfc3339() const;
  /// Reads RFC 3339 text with any fraction and a "Z" or numeric offset.
  static Result<Time> parseRFC3339(std::string_view text);

  friend bool operator==(const Time&, const Time&) = default;
  friend auto operator<=>(const Time&, const Time&) = default;
};

}  // namespace base
