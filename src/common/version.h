// Release version numbers as the update paths compare them.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

namespace vesko {

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// Leading "v"/"V" removed, then the first three dot-separated pieces read as unsigned
// 32-bit decimals (an optional single "+", digits only); anything else counts as 0.
Version parse_version(std::string_view text);

}  // namespace vesko
