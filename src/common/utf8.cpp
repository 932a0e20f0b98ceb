/*
 * Validates UTF-8 and repairs ill-formed text. One decoder judges the sequence at a given
 * position, and both the validator and the repair loop advance by the length it returns, with zero
 * meaning ill-formed.
 */
#include "common/utf8.h"

#include <cstdint>
#include <cstring>

namespace vesko {

std::size_t utf8_sequence_length(std::string_view s, std::size_t pos) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const std::size_t n = s.size();
  if (pos >= n) return 0;
  const unsigned char c = at(pos);
  if (c < 0x80) return 1;
  // Checks the bound before reading, so a sequence cut off by the end of the text counts as
  // ill-formed.
  auto cont = [&](std::size_t i) { return i < n && (at(i) & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only start overlong forms.
  if (c >= 0xC2 && c <= 0xDF) return cont(pos + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(pos + 1) || !cont(pos + 2)) return 0;
    const unsigned char c1 = at(pos + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(pos + 1) || !cont(pos + 2) || !cont(pos + 3)) return 0;
    const unsigned char c1 = at(pos + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

namespace {

// The end of the run of ASCII bytes that starts at `pos`, eight bytes at a time.
std::size_t ascii_run_end(std::string_view text, std::size_t pos) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (pos + 8 <= text.size()) {
    std::uint64_t word;
    // memcpy allows a load from any alignment. The mask is the same for each byte, so byte order
    // does not matter.
    std::memcpy(&word, text.data() + pos, sizeof word);
    if (word & kHighBits) break;
    pos += 8;
  }
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) ++pos;
  return pos;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    i = ascii_run_end(text, i);
    // Needed because the decoder also returns 0 at the end of the text, which would be taken for
    // an error.
    if (i == text.size()) break;
    const std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string utf8_lossy(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so a valid character right after a broken lead byte survives:
      // E2 41 becomes U+FFFD and "A", while a truncated E2 82 gives two U+FFFD.
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

}  // namespace vesko
