/*
 * Pins the exact bytes of the JSON writers and the limits of the parser. Doubles and strings are
 * written through the append functions, which add to a caller's string, while whole values go
 * through the compact, pretty and canonical writers. The canonical writer differs from the compact
 * one only in how it writes object names, so several tests compare the two directly. The parser
 * tests at the end cover trailing text, bad bytes and nesting depth.
 */
#include "common/json.h"

#include <gtest/gtest.h>

#include <limits>

namespace vesko {
namespace {

struct DoubleCase {
  double value;
  const char* text;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DoubleCase. Without it a failing case is named by a dump of the struct's bytes.
void PrintTo(const DoubleCase& c, std::ostream* os) { *os << c.text; }

class JsonDoubleForm : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(JsonDoubleForm, WritesShortestSystemForm) {
  std::string out;
  append_json_double(out, GetParam().value);
  EXPECT_EQ(out, GetParam().text);
  // Every finite form reads back as the same double.
  if (std::isfinite(GetParam().value)) {
    // Zero and minus zero compare equal here, so only the text check above notices a lost sign.
    // NaN and infinity are left out because they are written as null.
    EXPECT_EQ(std::strtod(out.c_str(), nullptr), GetParam().value);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, JsonDoubleForm,
    ::testing::Values(DoubleCase{1.0, "1.0"}, DoubleCase{0.25, "0.25"}, DoubleCase{2.0, "2.0"}, DoubleCase{0.1, "0.1"},
                      DoubleCase{0.0, "0.0"}, DoubleCase{-0.0, "-0.0"}, DoubleCase{1e16, "1e16"},
                      DoubleCase{1e20, "1e20"}, DoubleCase{1.5e-7, "1.5e-7"}, DoubleCase{1e-5, "0.00001"},
                      DoubleCase{9.999e-6, "9.999e-6"}, DoubleCase{9999999999999998.0, "9999999999999998.0"},
                      DoubleCase{123.456, "123.456"}, DoubleCase{-25.0, "-25.0"}, DoubleCase{33.33, "33.33"},
                      DoubleCase{1e-7, "1e-7"}, DoubleCase{1.7976931348623157e308, "1.7976931348623157e308"},
                      DoubleCase{5e-324, "5e-324"}, DoubleCase{-1.5e300, "-1.5e300"},
                      DoubleCase{std::numeric_limits<double>::quiet_NaN(), "null"},
                      DoubleCase{std::numeric_limits<double>::infinity(), "null"}));

TEST(JsonText, ScalarsAndIntegers) {
  EXPECT_EQ(to_json(Json(nullptr)), "null");
  EXPECT_EQ(to_json(Json(true)), "true");
  EXPECT_EQ(to_json(Json(2)), "2");
  // The lowest 64-bit value is built by subtraction because 9223372036854775808 does not fit a
  // signed literal; the minus sign would be applied only afterwards.
  EXPECT_EQ(to_json(Json(-9223372036854775807LL - 1)), "-9223372036854775808");
  EXPECT_EQ(to_json(Json(18446744073709551615ULL)), "18446744073709551615");
  EXPECT_EQ(to_json(Json(2.0)), "2.0");
  // A fraction or an exponent makes a number a double, so 1e2 comes back as 100.0, while -0 is
  // read as an integer and loses its sign.
  EXPECT_EQ(to_json(Json::parse("[1, 1.0, 1e2, -0]")), "[1,1.0,100.0,0]");
}

TEST(JsonText, StringEscapes) {
  // The length 13 counts the bytes up to \x1f. The zero byte is added as its own string, since a
  // plain literal would end at it.
  const std::string s = std::string("q\"b\\s/\b\t\n\f\r\x01\x1f", 13) + std::string(1, '\0') + "\xc3\xa9\xe2\x82\xac";
  EXPECT_EQ(to_json(Json(s)), "\"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\\u0000\xc3\xa9\xe2\x82\xac\"");
  // Ill-formed bytes never produce invalid output.
  std::string out;
  // The literal is split after \xff because a following b would be read as one more hex digit.
  // Each of the three bad bytes gives its own U+FFFD.
  append_json_string(out,
                     "a\xff"
                     "b\xc0\xaf");
  EXPECT_EQ(out,
            "\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD\"");
}

TEST(JsonText, ObjectKeysInByteOrder) {
  Json j = Json::object();
  j["b"] = 1;
  j["a"] = Json::array({true, nullptr});
  j["B"] = 2;
  j["\xc3\xa9"] = 3;  // above every ASCII key
  j["ab"] = 4;
  j[""] = 5;
  // Names compare as unsigned bytes: the empty name, B (0x42), a (0x61), ab, b (0x62), then 0xc3.
  // A signed comparison would put the last one before the letters.
  EXPECT_EQ(to_json(j), "{\"\":5,\"B\":2,\"a\":[true,null],\"ab\":4,\"b\":1,\"\xc3\xa9\":3}");
}

TEST(JsonText, CanonicalWritesRawNames) {
  Json j = Json::object();
  j["b"] = 1;
  j["a"] = Json::array({true, nullptr});
  EXPECT_EQ(canonical_json(j), "{\"a\":[true,null],\"b\":1}");
  Json k = Json::object();
  k["x\"y"] = "v\"w";
  // The quote in the name stays raw while the quote in the value is escaped, so canonical text is
  // not always valid JSON.
  EXPECT_EQ(canonical_json(k), "{\"x\"y\":\"v\\\"w\"}");
  EXPECT_EQ(to_json(k), "{\"x\\\"y\":\"v\\\"w\"}");
  EXPECT_EQ(canonical_json(Json::object()), "{}");
  EXPECT_EQ(canonical_json(Json::array()), "[]");
}

// The one-pass canonical text says whether it is also the compact text: a caller that
// takes it as the compact text must never get raw bytes that to_json would escape.
TEST(JsonText, CanonicalTextKnowsWhenItIsTheCompactText) {
  const std::string names[] = {"plain",      "caf\xc3\xa9", "\x7f",      "",        "a\"b",    "a\\b",
                               "line\nnext", "\x01",        "tab\there", "bad\xff", "\xc0\xaf"};
  for (const auto& name : names) {
    Json inner = Json::object();
    inner[name] = "v";
    // The name nested inside an array inside an object, after a plain member.
    Json j = Json::object();
    j["a"] = 1;
    j["b"] = Json::array({inner});
    const CanonicalText c = canonical_json_text(j);
    EXPECT_EQ(c.text, canonical_json(j)) << name;
    // The flag is compared with real equality of the two texts, so it fails when wrongly set and
    // also when wrongly clear. For example, \x7f needs no escape and must give true, a tab must
    // give false.
    EXPECT_EQ(c.is_compact, c.text == to_json(j)) << name;
  }
  EXPECT_TRUE(canonical_json_text(Json::array({1, "x\"y"})).is_compact) << "only names are written raw";
}

// Long texts, so that runs written at once meet every kind of byte at every place.
TEST(JsonText, EscapesInLongTextsMatchTheByteByByteForm) {
  const std::string specials[] = {"\"", "\\", "\n", std::string(1, '\0'), "\x1f", "\xc3\xa9", "\xff", "\xe2\x82"};
  const std::string expected[] = {"\\\"",    "\\\\",     "\\n",          "\\u0000",
                                  "\\u001f", "\xc3\xa9", "\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"};
  for (std::size_t k = 0; k < std::size(specials); ++k) {
    // The offsets fall on and next to multiples of eight, where code that reads blocks of bytes
    // passes from one block to the next.
    for (std::size_t at : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 40u}) {
      const std::string text = std::string(at, 'x') + specials[k] + std::string(20, 'y');
      std::string out;
      append_json_string(out, text);
      EXPECT_EQ(out, "\"" + std::string(at, 'x') + expected[k] + std::string(20, 'y') + "\"") << k << " at " << at;
    }
  }
}

TEST(JsonText, PrettyForm) {
  Json j = Json::object();
  j["overlayOpacity"] = 92;
  j["captureInterval"] = 0.25;
  // A braced list of pairs that each start with a string becomes an object. Its names are sorted
  // too: the underscore (0x5f) comes before c (0x63).
  j["apiToken"] = Json{{"ct", "AAAA"}, {"__enc__", "v1"}};
  j["list"] = Json::array({1, Json::array()});
  j["empty"] = Json::object();
  EXPECT_EQ(to_json_pretty(j),
            "{\n"
            "  \"apiToken\": {\n"
            "    \"__enc__\": \"v1\",\n"
            "    \"ct\": \"AAAA\"\n"
            "  },\n"
            "  \"captureInterval\": 0.25,\n"
            "  \"empty\": {},\n"
            "  \"list\": [\n"
            "    1,\n"
            "    []\n"
            "  ],\n"
            "  \"overlayOpacity\": 92\n"
            "}");
}

TEST(JsonParse, OutsideInputLimits) {
  EXPECT_TRUE(parse_json("{\"a\":[1,2]}").has_value());
  EXPECT_FALSE(parse_json("{\"a\":1} x").has_value());
  EXPECT_FALSE(parse_json("").has_value());
  EXPECT_FALSE(parse_json("\"\xff\"").has_value());
  // The limit is inclusive: ten nested arrays pass with a limit of 10, eleven do not.
  const std::string deep_ok = std::string(10, '[') + std::string(10, ']');
  EXPECT_TRUE(parse_json(deep_ok, 10).has_value());
  const std::string too_deep = std::string(11, '[') + std::string(11, ']');
  EXPECT_FALSE(parse_json(too_deep, 10).has_value());
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse_json("[\"[[[[[[[[[[[[\"]", 2).has_value());
  EXPECT_FALSE(parse_json(std::string(100000, '['), kMaxJsonDepth).has_value());
}

}  // namespace
}  // namespace vesko
