/*
 * Pins how version texts are parsed, written back and ordered. Accepted texts must survive a round
 * trip, malformed ones must yield no value, and ordering is checked between neighbours of an
 * ascending list.
 */
#include "context/semver.h"

#include <gtest/gtest.h>

namespace vesko {
namespace {

TEST(SemVer, ParsesValidForms) {
  struct Case {
    const char* text;
    std::uint64_t major, minor, patch;
    const char* pre;
    const char* build;
  };
  const Case cases[] = {
      {"3.7.28", 3, 7, 28, "", ""},
      {"0.0.0", 0, 0, 0, "", ""},
      {"1.2.3-alpha.1", 1, 2, 3, "alpha.1", ""},
      {"1.2.3+build.5", 1, 2, 3, "", "build.5"},
      {"1.2.3-rc.0+001", 1, 2, 3, "rc.0", "001"},  // build identifiers may have leading zeros
      {"1.0.0-0a.-x", 1, 0, 0, "0a.-x", ""},
      {"18446744073709551615.0.1", 18446744073709551615ull, 0, 1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = SemVer::parse(c.text);
    // Must stop the test on failure, since the lines below dereference v.
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->major, c.major);
    EXPECT_EQ(v->minor, c.minor);
    EXPECT_EQ(v->patch, c.patch);
    EXPECT_EQ(v->pre, c.pre);
    EXPECT_EQ(v->build, c.build);
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemVer, RejectsInvalidForms) {
  // 18446744073709551616 is one above the largest 64-bit value accepted earlier, so overflow must
  // fail, not wrap to 0. A numeric pre-release part such as 01 may not start with zero, though 0a
  // may.
  for (const char* text :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b",
        "1.2.3-a_b", "v1.2.3", " 1.2.3", "1.2.3 ", "1.-2.3", "1.2.x", "18446744073709551616.0.0", "1.2.3+a+b"}) {
    EXPECT_FALSE(SemVer::parse(text)) << text;
  }
}

// beta.2 before beta.11 shows that numeric parts compare as numbers; as text, 11 would come first.
TEST(SemVer, PrecedenceOrder) {
  // Each is lower than the next.
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                           "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                           "1.1.0",       "2.0.0",         "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = SemVer::parse(ordered[i]);
    auto b = SemVer::parse(ordered[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_LT(*a, *b) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(*b, *a);
  }
  // Build metadata is kept by parsing but does not count in equality.
  EXPECT_EQ(*SemVer::parse("1.2.3+one"), *SemVer::parse("1.2.3+two"));
}

}  // namespace
}  // namespace vesko
