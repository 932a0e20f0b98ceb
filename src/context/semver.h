// Semantic versions (MAJOR.MINOR.PATCH[-pre][+build]) with their precedence order.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vesko {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated pre-release identifiers, without the "-"
  std::string build;  // dot-separated build metadata, without the "+"

  // Strict parse: no leading zeros in numbers or numeric pre-release identifiers, no empty
  // identifiers, only [0-9A-Za-z-] in identifiers.
  static std::expected<SemVer, std::string> parse(std::string_view text);
  std::string to_string() const;

  // Precedence: build metadata is ignored; a pre-release sorts before its release.
  std::strong_ordering compare(const SemVer& other) const;
  friend bool operator==(const SemVer& a, const SemVer& b) { return a.compare(b) == 0; }
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) { return a.compare(b); }
};

}  // namespace vesko
