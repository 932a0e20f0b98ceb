/*
 * Byte-wise helpers that ignore the locale and build on one another, with percent-decoding passing
 * its result through the UTF-8 repair.
 */
#include "common/text.h"

#include "common/utf8.h"

namespace vesko {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The result points into s and is valid only as long as those bytes are.
std::string_view trim_ascii_space(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

bool ends_with_ascii_ci(std::string_view s, std::string_view suffix) {
  // Also keeps the subtraction below from wrapping around.
  if (s.size() < suffix.size()) return false;
  return ascii_lower(s.substr(s.size() - suffix.size())) == ascii_lower(suffix);
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_digit_value(text[i + 1]);
      const int lo = hex_digit_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        // Together with the loop's own increment this skips the whole escape, so output is not
        // decoded again: "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Repair waits until all bytes are collected, since one character may span several escapes, as
  // in "%C3%A9".
  return utf8_lossy(bytes);
}

}  // namespace vesko
