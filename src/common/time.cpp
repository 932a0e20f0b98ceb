/*
 * Reads the system clock and formats millisecond timestamps with integer arithmetic alone, using
 * no time zone or locale data.
 */
#include "common/time.h"

#include <chrono>
#include <cstdio>

namespace vesko {

std::int64_t now_unix_ms() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

namespace {
// Floor division for negative values.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Division truncates towards zero, so an inexact negative quotient is one too high: -1 /
  // 86400000 gives 0 and becomes -1, the day before the epoch.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
}  // namespace

std::string format_utc_iso_ms(std::int64_t unix_ms) {
  constexpr std::int64_t kMsPerDay = 86'400'000;
  const std::int64_t days = floor_div(unix_ms, kMsPerDay);
  // The remainder taken directly: days * kMsPerDay would overflow near the ends of the range.
  std::int64_t rem = unix_ms % kMsPerDay;
  if (rem < 0) rem += kMsPerDay;  // 0 .. kMsPerDay-1
  const int ms = static_cast<int>(rem % 1000);
  rem /= 1000;
  const int sec = static_cast<int>(rem % 60);
  rem /= 60;
  const int min = static_cast<int>(rem % 60);
  const int hour = static_cast<int>(rem / 60);

  // Civil date from a day count (days since 1970-01-01), proleptic Gregorian.
  const std::int64_t z = days + 719468;
  // Years are counted from March here, which puts the leap day last. For day 0, z = 719468 gives
  // era 4, doe 135080, yoe 369 and doy 306; mp is then 10, so the date is 1 January.
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so 1969 becomes 1970 in that
  // example.
  if (month <= 2) ++year;

  char buf[64];
  if (year < 0) {
    // The sign is written separately so that the padding covers four digits: -5 gives "-0005".
    std::snprintf(buf, sizeof buf, "-%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<long long>(-year), month, day,
                  hour, min, sec, ms);
  } else {
    std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d.%03dZ", static_cast<long long>(year), month, day,
                  hour, min, sec, ms);
  }
  return buf;
}

}  // namespace vesko
