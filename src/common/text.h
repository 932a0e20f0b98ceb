// Small ASCII text helpers for protocol text (header names, file extensions, version
// files, URL parts): never for comparing what a user typed, which goes through utf8.h.
#pragma once

#include <string>
#include <string_view>

namespace vesko {

// `s` with A-Z turned to a-z; every other byte as it is.
std::string ascii_lower(std::string_view s);

// `s` without the spaces, tabs, carriage returns, line feeds, form feeds and vertical tabs
// at either end.
std::string_view trim_ascii_space(std::string_view s);

// Whether `s` ends with `suffix`, A-Z read as a-z on both sides.
bool ends_with_ascii_ci(std::string_view s, std::string_view suffix);

// The value of one hexadecimal digit, or -1.
int hex_digit_value(char c);

// Percent-decoding: every "%" followed by two hexadecimal digits becomes that byte;
// everything else, a "%" that is not followed by two hexadecimal digits included, is kept.
// "+" stays "+". The bytes are then read as UTF-8 with U+FFFD for every invalid sequence.
std::string percent_decode(std::string_view text);

}  // namespace vesko
