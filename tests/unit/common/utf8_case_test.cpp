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

}  // namespace
}  // namespace vesko
