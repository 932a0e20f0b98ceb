// Wall-clock time in Unix milliseconds and its UTC text form.
#pragma once

#include <cstdint>
#include <string>

namespace vesko {

// Current wall-clock time in whole milliseconds since 1970-01-01T00:00:00Z.
std::int64_t now_unix_ms();

// "YYYY-MM-DDTHH:MM:SS.mmmZ" on the proleptic Gregorian calendar; the year has at least
// four digits (zero-filled, a leading "-" before year 0). Rounds towards minus infinity,
// so -1 gives 1969-12-31T23:59:59.999Z.
std::string format_utc_iso_ms(std::int64_t unix_ms);

}  // namespace vesko
