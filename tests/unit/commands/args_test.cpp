/*
 * Runs the argument readers over tables of JSON texts and compares each outcome with an expected
 * value or an exact error text. Each test hands one reader and its rows to run_cases, which parses
 * a row with args_of, calls the reader for command cmd_x, and turns a success into Json through
 * as_json so that one comparison serves every reader. Error texts are matched whole, so rewording
 * a message breaks these tests.
 */
#include "common/command_args.h"

#include <limits>
#include <string>
#include <variant>

#include <gtest/gtest.h>

namespace vesko {
namespace {

// Text that does not parse fails the test without stopping it and yields a null Json, which
// read_text reports as a missing key.
Json args_of(const char* text) {
  auto j = parse_json(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : Json();
}

// For each reader: the call's argument text, and the value read or the exact error text.
struct Case {
  const char* args;
  // A text expected as a value must be wrapped in Json, because a plain std::string selects the
  // error alternative.
  std::variant<Json, std::string> expect;  // a value (null = none) or an error text
};

// Needs a successful result, since it dereferences r. The branch is picked by type: a reader of
// optionals has none turned into null, while any other value is converted directly.
template <class R>
Json as_json(const R& r) {
  if constexpr (requires { r->has_value(); }) {
    return r->has_value() ? Json(**r) : Json(nullptr);
  } else {
    return Json(*r);
  }
}

template <class Reader>
void run_cases(const char* key, Reader reader, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("args ") + c.args);
    auto got = reader(args_of(c.args), "cmd_x", key);
    if (std::holds_alternative<std::string>(c.expect)) {
      // The streamed message is evaluated only when the assertion fails, so as_json gets a success
      // here. A failed ASSERT also leaves run_cases, skipping the remaining rows.
      ASSERT_FALSE(got.has_value()) << to_json(as_json(got));
      EXPECT_EQ(got.error(), std::get<std::string>(c.expect));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(as_json(got), std::get<Json>(c.expect));
      // Json compares numbers across types, so an integer 110 would equal 110.0; the extra check
      // demands a floating-point result.
      if (std::get<Json>(c.expect).is_number_float()) {
        EXPECT_TRUE(as_json(got).is_number_float());
      }
    }
  }
}

const std::string kMissing = "command cmd_x is missing the required key \"k\"";
std::string bad(const std::string& reason) { return "invalid argument \"k\" of command cmd_x: " + reason; }

TEST(ArgReaders, Text) {
  run_cases("k", read_text,
            {{R"({"k": "abc"})", Json("abc")},
             {R"({"k": ""})", Json("")},
             {R"({})", kMissing},
             {R"({"other": "abc"})", kMissing},
             {R"(null)", kMissing},
             {R"({"k": null})", bad("expected a text, got null")},
             {R"({"k": 5})", bad("expected a text, got a number")},
             {R"({"k": true})", bad("expected a text, got a boolean")},
             {R"({"k": ["a"]})", bad("expected a text, got an array")},
             {R"({"k": {}})", bad("expected a text, got an object")}});
}

TEST(ArgReaders, OptionalText) {
  run_cases("k", read_optional_text,
            {{R"({"k": "abc"})", Json("abc")},
             {R"({})", Json(nullptr)},
             {R"({"k": null})", Json(nullptr)},
             {R"({"k": 1})", bad("expected a text, got a number")}});
}

TEST(ArgReaders, Boolean) {
  run_cases("k", read_bool,
            {{R"({"k": true})", Json(true)},
             {R"({"k": false})", Json(false)},
             {R"({})", kMissing},
             {R"({"k": null})", bad("expected a boolean, got null")},
             {R"({"k": "true"})", bad("expected a boolean, got a text")},
             {R"({"k": 1})", bad("expected a boolean, got a number")}});
}

// The largest input, 2^64 - 1, has no exact double: input and expectation both round to 2^64 and
// still match.
TEST(ArgReaders, NumberTakesAnyNumberAsDouble) {
  run_cases("k", read_number,
            {{R"({"k": 110})", Json(110.0)},
             {R"({"k": -3})", Json(-3.0)},
             {R"({"k": 2.5})", Json(2.5)},
             {R"({"k": 18446744073709551615})", Json(18446744073709551615.0)},
             {R"({})", kMissing},
             {R"({"k": null})", bad("expected a number, got null")},
             {R"({"k": "110"})", bad("expected a number, got a text")}});
}

// A whole float such as 7.0 counts as an integer, but 2.5 is refused rather than rounded. 2^64
// fits no 64-bit integer, so it is parsed as a double and its error shows the exponent form.
TEST(ArgReaders, OptionalCount) {
  const std::string range = " is out of range (0 to 18446744073709551615)";
  run_cases("k", read_optional_count,
            {{R"({"k": 0})", Json(0u)},
             {R"({"k": 18446744073709551615})", Json(std::numeric_limits<std::uint64_t>::max())},
             {R"({"k": 7.0})", Json(7u)},
             {R"({})", Json(nullptr)},
             {R"({"k": null})", Json(nullptr)},
             {R"({"k": -1})", bad("-1" + range)},
             {R"({"k": 18446744073709551616})", bad("1.8446744073709552e19" + range)},
             {R"({"k": 2.5})", bad("expected an integer, got 2.5")},
             {R"({"k": "3"})", bad("expected an integer, got a text")}});
}

TEST(ArgReaders, OptionalCount32) {
  const std::string range = " is out of range (0 to 4294967295)";
  run_cases("k", read_optional_count32,
            {{R"({"k": 4294967295})", Json(4294967295u)},
             {R"({"k": 0})", Json(0u)},
             {R"({"k": null})", Json(nullptr)},
             {R"({"k": 4294967296})", bad("4294967296" + range)},
             {R"({"k": -1})", bad("-1" + range)},
             {R"({"k": 2.5})", bad("expected an integer, got 2.5")},
             {R"({"k": 4294967296.0})", bad("4294967296.0" + range)},
             {R"({"k": false})", bad("expected an integer, got a boolean")}});
}

// 9223372036854775808 is one above the signed maximum but still fits an unsigned integer, so the
// error can print its exact digits.
TEST(ArgReaders, OptionalSignedInteger) {
  const std::string range = " is out of range (-9223372036854775808 to 9223372036854775807)";
  run_cases("k", read_optional_int,
            {{R"({"k": -9223372036854775808})", Json(std::numeric_limits<std::int64_t>::min())},
             {R"({"k": 9223372036854775807})", Json(std::numeric_limits<std::int64_t>::max())},
             {R"({"k": -24})", Json(-24)},
             {R"({})", Json(nullptr)},
             {R"({"k": 9223372036854775808})", bad("9223372036854775808" + range)},
             {R"({"k": -0.5})", bad("expected an integer, got -0.5")},
             {R"({"k": [1]})", bad("expected an integer, got an array")}});
}

TEST(ArgReaders, JsonValueAcceptsNullButNotAbsence) {
  run_cases("k", read_json,
            {{R"({"k": null})", Json(nullptr)},
             {R"({"k": {"a": [1, 2]}})", args_of(R"({"a": [1, 2]})")},
             {R"({"k": false})", Json(false)},
             {R"({})", kMissing}});
}

}  // namespace
}  // namespace vesko
