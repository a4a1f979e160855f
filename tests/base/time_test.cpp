/*
 * Checks the RFC 3339 writer and parser of Time against fixed pairs of instant and text. An
 * instant is written here as seconds since 1970 in UTC plus nanoseconds. The writer's cases are
 * also parsed back, while forms it does not produce, such as offsets and lower-case letters, are
 * only parsed.
 */
#include "src/base/time.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// The zero time is the start of year 1, not the Unix epoch, so {0, 0} is an ordinary instant.
TEST(Time, ZeroTime) {
  EXPECT_TRUE(Time().isZero());
  EXPECT_EQ(Time::zero().rfc3339(), "0001-01-01T00:00:00Z");
  Result<Time> t = Time::parseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(t->isZero());
  EXPECT_FALSE(Time::now().isZero());
}

TEST(Time, WritesRFC3339WithTrimmedFraction) {
  struct Case {
    Time t;
    const char* want;
  };
  // Nanoseconds count forward even before 1970: {-1, 500000000} is half a second before the epoch,
  // hence 23:59:59.5.
  const Case cases[] = {
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{1709654645, 0}, "2024-03-05T16:04:05Z"},
      {{1709654645, 120000000}, "2024-03-05T16:04:05.12Z"},
      {{1709654645, 1}, "2024-03-05T16:04:05.000000001Z"},
      {{1709654645, 999999999}, "2024-03-05T16:04:05.999999999Z"},
      {{1709208000, 0}, "2024-02-29T12:00:00Z"},
      {{-1, 500000000}, "1969-12-31T23:59:59.5Z"},
      {{253402300799, 0}, "9999-12-31T23:59:59Z"},
      {{951782400, 0}, "2000-02-29T00:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.t.rfc3339(), c.want);
    Result<Time> back = Time::parseRFC3339(c.want);
    ASSERT_TRUE(back.ok()) << c.want;
    EXPECT_EQ(*back, c.t) << c.want;
  }
}

TEST(Time, ReadsOtherWritersForms) {
  struct Case {
    const char* in;
    Time want;
  };
  // The offset is subtracted to reach UTC: 10:34:05.5-05:30 becomes 16:04:05.5.
  const Case cases[] = {
      {"2024-03-05T16:04:05.123456789Z", {1709654645, 123456789}},
      {"2024-03-05T16:04:05.1234567891Z", {1709654645, 123456789}},  // beyond nanoseconds: cut
      {"2024-03-05T16:04:05.100Z", {1709654645, 100000000}},
      {"2024-03-05T18:04:05+02:00", {1709654645, 0}},
      {"2024-03-05T10:34:05.5-05:30", {1709654645, 500000000}},
      {"2024-03-05T16:04:05-00:00", {1709654645, 0}},
      {"2024-03-05t16:04:05z", {1709654645, 0}},
      {"2024-01-01T00:30:00+01:00", {1704065400, 0}},  // the offset crosses into the year before
  };
  for (const Case& c : cases) {
    Result<Time> t = Time::parseRFC3339(c.in);
    ASSERT_TRUE(t.ok()) << c.in;
    EXPECT_EQ(*t, c.want) << c.in;
  }
}

TEST(Time, RefusesMalformedTexts) {
  // Days are checked against the month and year, and second 60 is refused, so a leap second does
  // not parse.
  for (const char* in : {"", "2024-03-05", "2024-03-05T16:04:05", "2024-03-05 16:04:05Z", "2024-13-01T00:00:00Z",
                         "2024-02-30T00:00:00Z", "2023-02-29T00:00:00Z", "2024-03-05T24:00:00Z",
                         "2024-03-05T16:60:00Z", "2024-03-05T16:04:60Z", "2024-03-05T16:04:05.Z",
                         "2024-03-05T16:04:05+0200", "2024-03-05T16:04:05+02:00x", "2024-03-05T16:04:05ZZ",
                         "20240-03-05T16:04:05Z", "2024-3-05T16:04:05Z", "2024-03-05T16:04:05+24:00"}) {
    Result<Time> t = Time::parseRFC3339(in);
    EXPECT_FALSE(t.ok()) << in;
    if (!t.ok()) {
      // The message must quote the refused text; for the empty input this holds trivially.
      EXPECT_NE(t.error().message().find(in), std::string::npos) << t.error().message();
    }
  }
}

}  // namespace
}  // namespace base
