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
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") {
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

}  // namespace vesko
