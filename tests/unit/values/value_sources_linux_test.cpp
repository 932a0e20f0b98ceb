// Source labels under a process locale that maps case its own way: the Linux build maps
// case with ICU, whose default locale a process may change.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "common/json.h"
#include "values/value_sources.h"

namespace vesko {
namespace {

TEST(SourceLabel, SameWhateverTheProcessLocale) {
  // A Turkish default locale maps i to a dotted capital I; labels must not follow it.
  const icu::Locale before = icu::Locale::getDefault();
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::setDefault(icu::Locale("tr", "TR"), status);
  ASSERT_TRUE(U_SUCCESS(status));
  const std::string from_source = source_label("x", Json{{"source", "istanbul.com"}});
  const std::string from_id = source_label("ice", Json::object());
  icu::Locale::setDefault(before, status);
  EXPECT_EQ(from_source, "Istanbul");
  EXPECT_EQ(from_id, "Ice");
}

}  // namespace
}  // namespace vesko
