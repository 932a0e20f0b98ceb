// Case mapping with the system's invariant locale on Windows.
#include <windows.h>

#include "common/utf8.h"
#include "common/win_text.h"

namespace vesko {

namespace {

std::string map_case(std::string_view text, DWORD flag) {
  const std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  const std::wstring in = platform::win::widen(valid);
  if (in.empty()) return {};
  const DWORD flags = flag | LCMAP_LINGUISTIC_CASING;
  const int n = ::LCMapStringEx(LOCALE_NAME_INVARIANT, flags, in.c_str(), static_cast<int>(in.size()), nullptr, 0,
                                nullptr, nullptr, 0);
  if (n <= 0) return valid;
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::LCMapStringEx(LOCALE_NAME_INVARIANT, flags, in.c_str(), static_cast<int>(in.size()), out.data(), n, nullptr,
                  nullptr, 0);
  // The system maps one to one and without context; the full mapping writes a capital
  // sigma that ends a word as the final form.
  if (flag == LCMAP_LOWERCASE && out.size() == in.size()) {
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (in[i] != L'\u03A3' || out[i] != L'\u03C3') continue;
      const bool after_letter = i > 0 && ::IsCharAlphaW(in[i - 1]);
      const bool before_letter = i + 1 < in.size() && ::IsCharAlphaW(in[i + 1]);
      if (after_letter && !before_letter) out[i] = L'\u03C2';
    }
  }
  return platform::win::narrow(out);
}

}  // namespace

std::string utf8_to_lower(std::string_view text) { return map_case(text, LCMAP_LOWERCASE); }
std::string utf8_to_upper(std::string_view text) { return map_case(text, LCMAP_UPPERCASE); }

}  // namespace vesko
