/*
 * Turns version text into numbers and identifier strings, writes it back, and ranks two versions.
 * Parsing cuts from the right: build metadata goes first, then the pre-release, and what remains
 * must be three dotted numbers. A failure comes back as error text that quotes the whole input.
 * The comparison leans on the parser's checks, because ranking numeric identifiers by length works
 * only when they have no leading zeros.
 */
#include "context/semver.h"

#include <charconv>
#include <limits>
#include <vector>

namespace vesko {

namespace {

// False for empty text, so 1..2 is reported as having a minor part that is not a number.
bool is_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view s, std::string_view what) {
  if (!is_digits(s)) return std::unexpected(std::string(what) + " is not a number");
  // A lone 0 passes; 01 does not.
  if (s.size() > 1 && s[0] == '0') return std::unexpected(std::string(what) + " has a leading zero");
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Only digits reach this point, so the conversion fails only above 18446744073709551615.
  if (ec != std::errc() || p != s.data() + s.size()) return std::unexpected(std::string(what) + " is too large");
  return v;
}

// Gives at least one piece: empty text yields one empty piece and a trailing dot an empty last
// one, which callers then reject. The pieces are views into the argument and must not outlive it.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

std::expected<void, std::string> check_identifiers(std::string_view s, bool numeric_no_leading_zero,
                                                   std::string_view what) {
  for (auto id : split_dots(s)) {
    if (id.empty()) return std::unexpected(std::string(what) + " has an empty identifier");
    for (char c : id)
      if (!is_ident_char(c)) return std::unexpected(std::string(what) + " has an invalid character");
    if (numeric_no_leading_zero && is_digits(id) && id.size() > 1 && id[0] == '0')
      return std::unexpected(std::string(what) + " has a numeric identifier with a leading zero");
  }
  return {};
}

}  // namespace

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
  const std::string prefix = "invalid semantic version \"" + std::string(text) + "\": ";
  SemVer v;
  std::string_view rest = text;
  // The plus is looked for before the dash because build metadata may hold dashes: 1.0.0+a-b has
  // no pre-release.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
    if (auto ok = check_identifiers(v.build, false, "build metadata"); !ok) return std::unexpected(prefix + ok.error());
  }
  // Only the first dash separates, so 1.0.0-a-b has the pre-release a-b.
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(rest.substr(dash + 1));
    rest = rest.substr(0, dash);
    if (auto ok = check_identifiers(v.pre, true, "pre-release"); !ok) return std::unexpected(prefix + ok.error());
  }
  auto parts = split_dots(rest);
  if (parts.size() != 3) return std::unexpected(prefix + "expected MAJOR.MINOR.PATCH");
  auto major = parse_number(parts[0], "major");
  if (!major) return std::unexpected(prefix + major.error());
  auto minor = parse_number(parts[1], "minor");
  if (!minor) return std::unexpected(prefix + minor.error());
  auto patch = parse_number(parts[2], "patch");
  if (!patch) return std::unexpected(prefix + patch.error());
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  if (!build.empty()) s += "+" + build;
  return s;
}

std::strong_ordering SemVer::compare(const SemVer& o) const {
  if (auto c = major <=> o.major; c != 0) return c;
  if (auto c = minor <=> o.minor; c != 0) return c;
  if (auto c = patch <=> o.patch; c != 0) return c;
  if (pre.empty() || o.pre.empty()) {
    if (pre.empty() && o.pre.empty()) return std::strong_ordering::equal;
    return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  auto a = split_dots(pre);
  auto b = split_dots(o.pre);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const bool an = is_digits(a[i]);
    const bool bn = is_digits(b[i]);
    if (an && bn) {
      // Compare numerically without overflow: longer (no leading zeros) is larger.
      if (auto c = a[i].size() <=> b[i].size(); c != 0) return c;
      // At equal length, character order is numeric order.
      if (auto c = a[i].compare(b[i]) <=> 0; c != 0) return c;
    } else if (an != bn) {
      // A numeric identifier ranks below one with letters: 1.0.0-1 comes before 1.0.0-alpha.
      return an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = a[i].compare(b[i]) <=> 0; c != 0) {
      return c;
    }
  }
  // With all shared identifiers equal the longer list ranks higher: alpha comes before alpha.1.
  return a.size() <=> b.size();
}

}  // namespace vesko
