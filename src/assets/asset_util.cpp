/*
 * Turns names and contents that come from outside into checked values without touching the disk or
 * keeping state. enclosed_name keeps a stack of path components and joins what is left with "/".
 * windows_safe_name splits at "/" alone, so it relies on the form enclosed_name returns, where no
 * "\" remains as a separator. The pointer and digest tests are plain byte comparisons.
 */
#include "assets/asset_util.h"

#include <vector>

namespace vesko {

std::optional<std::string> enclosed_name(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (name.size() >= 2 && is_letter(name[0]) && name[1] == ':') return std::nullopt;

  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The bound includes name.size(), so a name ending in a separator yields one last empty part,
  // which is dropped; start then passes the size and the loop ends.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
      // For "a/../../b" the first ".." removes "a" and the second finds the stack empty, so the
      // whole name is refused instead of being cut off at the top.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  // The normalised name is joined as it is: its first component must not turn into a
  // drive prefix either (as in "./C:/x" or "a/../C:x").
  if (parts.front().size() >= 2 && is_letter(parts.front()[0]) && parts.front()[1] == ':') return std::nullopt;
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(p);
  }
  return out;
}

bool is_lfs_pointer(std::string_view bytes) {
  return bytes.size() >= kLfsPointerMin && bytes.size() <= kLfsPointerMax &&
         bytes.substr(0, kLfsPointerLine.size()) == kLfsPointerLine;
}

bool digest_matches(std::string_view computed, std::string_view expected) {
  if (computed.size() != expected.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < computed.size(); ++i)
    if (lower(computed[i]) != lower(expected[i])) return false;
  return true;
}

namespace {

bool reserved_device_name(std::string_view component) {
  // The device name is what comes before the first dot, with trailing spaces ignored.
  std::string base(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (auto& c : base)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
    return true;
  if (!base.starts_with("COM") && !base.starts_with("LPT")) return false;
  // "COM1" leaves "1" and counts as a device; "COM10" leaves "10" and "COM0" leaves "0", and both
  // pass as ordinary names.
  const std::string_view number = std::string_view(base).substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  // Windows takes the superscript digits one to three (U+00B9, U+00B2, U+00B3) as port
  // numbers too.
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace

bool windows_safe_name(std::string_view name) {
  while (!name.empty()) {
    const auto slash = name.find('/');
    const std::string_view component = name.substr(0, slash);
    if (!component.empty()) {
      // The components "." and ".." fail here too.
      if (component.back() == '.' || component.back() == ' ') return false;
      if (component.find(':') != std::string_view::npos) return false;
      if (reserved_device_name(component)) return false;
    }
    // Must come before the removal: npos + 1 wraps to 0, so nothing would be removed and the loop
    // would not end.
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return true;
}

}  // namespace vesko
