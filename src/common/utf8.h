// UTF-8 checks shared by the JSON writer, the line splitters and the file readers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vesko {

// Length (1-4) of the well-formed UTF-8 sequence starting at `pos`, or 0 when the bytes
// there start no well-formed sequence (overlong forms, surrogates and values above
// U+10FFFF are rejected).
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// Replaces every ill-formed byte by U+FFFD.
std::string utf8_lossy(std::string_view text);

// Unicode lower- and upper-case mapping independent of the user's locale (ICU on Linux,
// the system's invariant locale on Windows), for search and labels. Ill-formed input is
// mapped lossily.
std::string utf8_to_lower(std::string_view text);
std::string utf8_to_upper(std::string_view text);

}  // namespace vesko
