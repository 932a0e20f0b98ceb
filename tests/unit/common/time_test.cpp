#include "common/time.h"

#include <gtest/gtest.h>

#include <limits>

namespace vesko {
namespace {

TEST(FormatUtcIsoMs, Table) {
  struct Case {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},   // leap day of a century leap year
      {1709164800123, "2024-02-29T00:00:00.123Z"},  // leap day
      {1709683689045, "2024-03-06T00:08:09.045Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      {253402300800000, "10000-01-01T00:00:00.000Z"},  // year 10000 keeps all digits
      {-62135596800000, "0001-01-01T00:00:00.000Z"},
      {-62167219200001, "-0001-12-31T23:59:59.999Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_utc_iso_ms(c.ms), c.text) << c.ms;
}

// The ends of the signed 64-bit range must format without overflowing (the sanitizer build
// aborts on signed overflow).
TEST(FormatUtcIsoMs, EndsOfTheRange) {
  const std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  const std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(format_utc_iso_ms(hi), "292278994-08-17T07:12:55.807Z");
  EXPECT_EQ(format_utc_iso_ms(lo), "-292275055-05-16T16:47:04.192Z");
  EXPECT_EQ(format_utc_iso_ms(lo + 1), "-292275055-05-16T16:47:04.193Z");
}

TEST(NowUnixMs, IsCurrent) {
  const auto a = now_unix_ms();
  EXPECT_GT(a, 1700000000000);
  EXPECT_LE(a, now_unix_ms());
}

}  // namespace
}  // namespace vesko
