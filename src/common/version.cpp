/*
 * Cuts the text at its dots and converts each of the first three pieces separately, so a bad piece
 * does not spoil the others: "v1.2.3-rc" gives 1, 2, 0 and "1.2" gives 1, 2, 0.
 */
#include "common/version.h"

namespace vesko {
namespace {

// One piece of a version text: an optional single "+" then decimal digits only.
std::uint32_t version_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so n is below 2^32 before the next multiplication and the 64-bit
    // value cannot wrap; 4294967296 gives 0.
    if (n > 0xFFFFFFFFull) return 0;
  }
  return static_cast<std::uint32_t>(n);
}

}  // namespace

Version parse_version(std::string_view text) {
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  std::uint32_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    const auto dot = text.find('.');
    parts[i] = version_piece(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return {parts[0], parts[1], parts[2]};
}

}  // namespace vesko
