// Case mapping with ICU's root locale: the same result whatever the user's locale.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "common/utf8.h"

namespace vesko {

namespace {

std::string map_case(std::string_view text, bool upper) {
  const std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(valid);
  if (upper)
    u.toUpper(icu::Locale::getRoot());
  else
    u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace

std::string utf8_to_lower(std::string_view text) { return map_case(text, false); }
std::string utf8_to_upper(std::string_view text) { return map_case(text, true); }

}  // namespace vesko
