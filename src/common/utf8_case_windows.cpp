// Case mapping with the system's invariant locale on Windows, with the full mappings that
// change a text's length added, so that a label or a search key is the same as on Linux.
#include <windows.h>

#include <algorithm>
#include <span>

#include "common/utf8.h"
#include "common/win_text.h"

namespace vesko {

namespace {

// The characters whose full case mapping is longer than one character (Unicode's
// SpecialCasing, as ICU applies it on Linux); the system maps them one to one.
struct Expansion {
  // One UTF-16 code unit and the key of the search in expansion_of(). A character above U+FFFF
  // takes two units and so cannot be an entry.
  wchar_t from;
  // Zero-terminated, because map_case() appends it as a C string.
  const wchar_t* to;
};
// Keep the rows in ascending order of `from`: expansion_of() does a binary search, and a row out
// of place could make it miss this entry or others. The right side is the finished upper-case
// text, so it is not mapped again; U+FB03, for example, becomes the three letters F, F, I.
constexpr Expansion kUpperExpansions[] = {
    {L'\u00DF', L"\u0053\u0053"},       {L'\u0149', L"\u02BC\u004E"},       {L'\u01F0', L"\u004A\u030C"},
    {L'\u0390', L"\u0399\u0308\u0301"}, {L'\u03B0', L"\u03A5\u0308\u0301"}, {L'\u0587', L"\u0535\u0552"},
    {L'\u1E96', L"\u0048\u0331"},       {L'\u1E97', L"\u0054\u0308"},       {L'\u1E98', L"\u0057\u030A"},
    {L'\u1E99', L"\u0059\u030A"},       {L'\u1E9A', L"\u0041\u02BE"},       {L'\u1F50', L"\u03A5\u0313"},
    {L'\u1F52', L"\u03A5\u0313\u0300"}, {L'\u1F54', L"\u03A5\u0313\u0301"}, {L'\u1F56', L"\u03A5\u0313\u0342"},
    {L'\u1F80', L"\u1F08\u0399"},       {L'\u1F81', L"\u1F09\u0399"},       {L'\u1F82', L"\u1F0A\u0399"},
    {L'\u1F83', L"\u1F0B\u0399"},       {L'\u1F84', L"\u1F0C\u0399"},       {L'\u1F85', L"\u1F0D\u0399"},
    {L'\u1F86', L"\u1F0E\u0399"},       {L'\u1F87', L"\u1F0F\u0399"},       {L'\u1F88', L"\u1F08\u0399"},
    {L'\u1F89', L"\u1F09\u0399"},       {L'\u1F8A', L"\u1F0A\u0399"},       {L'\u1F8B', L"\u1F0B\u0399"},
    {L'\u1F8C', L"\u1F0C\u0399"},       {L'\u1F8D', L"\u1F0D\u0399"},       {L'\u1F8E', L"\u1F0E\u0399"},
    {L'\u1F8F', L"\u1F0F\u0399"},       {L'\u1F90', L"\u1F28\u0399"},       {L'\u1F91', L"\u1F29\u0399"},
    {L'\u1F92', L"\u1F2A\u0399"},       {L'\u1F93', L"\u1F2B\u0399"},       {L'\u1F94', L"\u1F2C\u0399"},
    {L'\u1F95', L"\u1F2D\u0399"},       {L'\u1F96', L"\u1F2E\u0399"},       {L'\u1F97', L"\u1F2F\u0399"},
    {L'\u1F98', L"\u1F28\u0399"},       {L'\u1F99', L"\u1F29\u0399"},       {L'\u1F9A', L"\u1F2A\u0399"},
    {L'\u1F9B', L"\u1F2B\u0399"},       {L'\u1F9C', L"\u1F2C\u0399"},       {L'\u1F9D', L"\u1F2D\u0399"},
    {L'\u1F9E', L"\u1F2E\u0399"},       {L'\u1F9F', L"\u1F2F\u0399"},       {L'\u1FA0', L"\u1F68\u0399"},
    {L'\u1FA1', L"\u1F69\u0399"},       {L'\u1FA2', L"\u1F6A\u0399"},       {L'\u1FA3', L"\u1F6B\u0399"},
    {L'\u1FA4', L"\u1F6C\u0399"},       {L'\u1FA5', L"\u1F6D\u0399"},       {L'\u1FA6', L"\u1F6E\u0399"},
    {L'\u1FA7', L"\u1F6F\u0399"},       {L'\u1FA8', L"\u1F68\u0399"},       {L'\u1FA9', L"\u1F69\u0399"},
    {L'\u1FAA', L"\u1F6A\u0399"},       {L'\u1FAB', L"\u1F6B\u0399"},       {L'\u1FAC', L"\u1F6C\u0399"},
    {L'\u1FAD', L"\u1F6D\u0399"},       {L'\u1FAE', L"\u1F6E\u0399"},       {L'\u1FAF', L"\u1F6F\u0399"},
    {L'\u1FB2', L"\u1FBA\u0399"},       {L'\u1FB3', L"\u0391\u0399"},       {L'\u1FB4', L"\u0386\u0399"},
    {L'\u1FB6', L"\u0391\u0342"},       {L'\u1FB7', L"\u0391\u0342\u0399"}, {L'\u1FBC', L"\u0391\u0399"},
    {L'\u1FC2', L"\u1FCA\u0399"},       {L'\u1FC3', L"\u0397\u0399"},       {L'\u1FC4', L"\u0389\u0399"},
    {L'\u1FC6', L"\u0397\u0342"},       {L'\u1FC7', L"\u0397\u0342\u0399"}, {L'\u1FCC', L"\u0397\u0399"},
    {L'\u1FD2', L"\u0399\u0308\u0300"}, {L'\u1FD3', L"\u0399\u0308\u0301"}, {L'\u1FD6', L"\u0399\u0342"},
    {L'\u1FD7', L"\u0399\u0308\u0342"}, {L'\u1FE2', L"\u03A5\u0308\u0300"}, {L'\u1FE3', L"\u03A5\u0308\u0301"},
    {L'\u1FE4', L"\u03A1\u0313"},       {L'\u1FE6', L"\u03A5\u0342"},       {L'\u1FE7', L"\u03A5\u0308\u0342"},
    {L'\u1FF2', L"\u1FFA\u0399"},       {L'\u1FF3', L"\u03A9\u0399"},       {L'\u1FF4', L"\u038F\u0399"},
    {L'\u1FF6', L"\u03A9\u0342"},       {L'\u1FF7', L"\u03A9\u0342\u0399"}, {L'\u1FFC', L"\u03A9\u0399"},
    {L'\uFB00', L"\u0046\u0046"},       {L'\uFB01', L"\u0046\u0049"},       {L'\uFB02', L"\u0046\u004C"},
    {L'\uFB03', L"\u0046\u0046\u0049"}, {L'\uFB04', L"\u0046\u0046\u004C"}, {L'\uFB05', L"\u0053\u0054"},
    {L'\uFB06', L"\u0053\u0054"},       {L'\uFB13', L"\u0544\u0546"},       {L'\uFB14', L"\u0544\u0535"},
    {L'\uFB15', L"\u0544\u053B"},       {L'\uFB16', L"\u054E\u0546"},       {L'\uFB17', L"\u0544\u053D"},
};
constexpr Expansion kLowerExpansions[] = {
    {L'\u0130', L"\u0069\u0307"},
};

// `flag` must be the bare LCMAP_UPPERCASE or LCMAP_LOWERCASE. It is compared for equality, so a
// value with another bit added, such as the combined flags of map_case(), would select the
// lower-case table even for upper case.
const wchar_t* expansion_of(wchar_t c, DWORD flag) {
  const auto& table = flag == LCMAP_UPPERCASE ? std::span<const Expansion>(kUpperExpansions)
                                              : std::span<const Expansion>(kLowerExpansions);
  // Finds the first row whose `from` is not below c. That may be a later character or the end of
  // the table, so both are ruled out before the row is used.
  const auto it =
      std::lower_bound(table.begin(), table.end(), c, [](const Expansion& e, wchar_t v) { return e.from < v; });
  return it != table.end() && it->from == c ? it->to : nullptr;
}

// Maps the text in two layers: the system call gives a result unit for each input unit, then the
// input is walked beside it to correct the final sigma and to put in the longer mappings. Both
// corrections pair in[i] with out[i], so they depend on the two strings having the same length.
std::string map_case(std::string_view text, DWORD flag) {
  // Kept as a variable of its own because it is also the answer when the system call fails: the
  // caller then gets well-formed text in its old case.
  const std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  const std::wstring in = platform::win::widen(valid);
  // An empty source would make LCMapStringEx fail, so it is answered here.
  if (in.empty()) return {};
  const DWORD flags = flag | LCMAP_LINGUISTIC_CASING;
  // With no output buffer the call only reports the number of units needed. The input length is
  // passed explicitly, so no terminator is counted and n is exactly the size of `out`.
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
      // Only a capital sigma that became the ordinary small one is looked at; a small sigma
      // already in the input stays as it was written.
      if (in[i] != L'\u03A3' || out[i] != L'\u03C3') continue;
      // The neighbours are read from the input, and the start and end of the text count as no
      // letter. In "ΟΔΟΣ" the last sigma has a letter before it and none after, so it becomes the
      // final form, while a sigma standing alone keeps the ordinary form.
      const bool after_letter = i > 0 && ::IsCharAlphaW(in[i - 1]);
      const bool before_letter = i + 1 < in.size() && ::IsCharAlphaW(in[i + 1]);
      if (after_letter && !before_letter) out[i] = L'\u03C2';
    }
  }
  // Without equal lengths in[i] and out[i] need not belong together, so the system's result is
  // returned with no expansions.
  if (out.size() != in.size()) return platform::win::narrow(out);
  std::wstring full;
  // This is the least size needed; an expansion makes the string grow past it.
  full.reserve(out.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The lookup uses the input unit, since the system may already have changed the one in `out`.
    // Upper-casing "Straße" takes five units from `out` and "SS" from the table, so 6 units become
    // the 7 of "STRASSE". Surrogates have no row and are copied from `out` in their order.
    if (const wchar_t* to = expansion_of(in[i], flag))
      full += to;
    else
      full += out[i];
  }
  return platform::win::narrow(full);
}

}  // namespace

std::string utf8_to_lower(std::string_view text) { return map_case(text, LCMAP_LOWERCASE); }
std::string utf8_to_upper(std::string_view text) { return map_case(text, LCMAP_UPPERCASE); }

}  // namespace vesko
