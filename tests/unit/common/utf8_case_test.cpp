// Case mapping gives the same text on every system: the full Unicode mappings, those that
// change a text's length included, whatever the process locale.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "common/utf8.h"

namespace vesko {
namespace {

TEST(Utf8Case, FullMappingsTable) {
  const std::pair<const char*, const char*> upper[] = {
      {"straße", "STRASSE"},
      {"ﬁne ﬂow", "FINE FLOW"},
      {"ŉ", "\u02BCN"},
      {"ǰ", "J\u030C"},
      {"ΐ", "\u0399\u0308\u0301"},
      {"ᾳ", "\u0391\u0399"},
      {"istanbul", "ISTANBUL"},  // no dotted capital I, whatever the locale
      {"élan", "ÉLAN"},
      {"", ""},
  };
  for (const auto& [in, out] : upper) EXPECT_EQ(utf8_to_upper(in), out) << in;

  const std::pair<const char*, const char*> lower[] = {
      {"STRASSE", "strasse"},
      {"İ", "i\u0307"},
      {"ΟΔΟΣ ΣΑ", "οδος σα"},  // a capital sigma that ends a word takes the final form
      {"ÉLAN", "élan"},
  };
  for (const auto& [in, out] : lower) EXPECT_EQ(utf8_to_lower(in), out) << in;
}

TEST(Utf8Case, IllFormedInputIsMappedLossily) {
  EXPECT_EQ(utf8_to_upper("a\xff"
                          "b"),
            "A\uFFFDB");
}

// Ill-formed sequences are found wherever they sit in a long ASCII text (the check reads
// ASCII eight bytes at a time), and only they are replaced.
TEST(Utf8Validity, IllFormedBytesAnywhereInLongTexts) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string lossy;
  } cases[] = {
      {"\xc3\xa9", true, "\xc3\xa9"},
      {"\xf0\x9f\x98\x80", true, "\xf0\x9f\x98\x80"},
      {"\xff", false, "\uFFFD"},
      {"\xc3", false, "\uFFFD"},                                // cut short
      {"\xc0\xaf", false, "\uFFFD\uFFFD"},                      // overlong
      {"\xed\xa0\x80", false, "\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xf4\x90\x80\x80", false, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const auto& c : cases) {
    for (std::size_t at : {0u, 1u, 7u, 8u, 9u, 16u, 23u}) {
      for (std::size_t after : {0u, 1u, 12u}) {
        const std::string text = std::string(at, 'a') + c.bytes + std::string(after, 'z');
        EXPECT_EQ(is_valid_utf8(text), c.valid) << at << "+" << after;
        EXPECT_EQ(utf8_lossy(text), std::string(at, 'a') + c.lossy + std::string(after, 'z')) << at << "+" << after;
      }
    }
  }
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8(std::string(64, 'q')));
}

}  // namespace
}  // namespace vesko
