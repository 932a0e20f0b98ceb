/*
 * Follows a rectangle from JSON to the overlay window. The readers turn an object or an array into
 * a RobloxRect, overlay_geometry derives a logical position and size or nothing, and place_overlay
 * scales these by the window's factor and hands them to the host, a fake that records its calls.
 * Most tests are tables of an input and the exact result or error text. Click-through is checked
 * on the same fake host.
 */
#include "trade/overlay_placement.h"

#include <limits>
#include <optional>

#include <gtest/gtest.h>

#include "support/fake_window_host.h"

namespace vesko {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();

// Key order and extra keys do not matter, and an array is read as x, y, width, height. Floats with
// a whole value count as integers, so 1e3 is 1000 and -0.0 is 0. Sizes of 0 and -1 are accepted
// here; it is overlay_geometry that turns them down.
TEST(RobloxRectForms, AcceptedForms) {
  struct {
    const char* text;
    RobloxRect rect;
  } cases[] = {
      {R"({"x": 100, "y": 50, "width": 1000, "height": 700})", {100, 50, 1000, 700}},
      {R"({"height": 700, "width": 1000, "y": 50, "x": 100})", {100, 50, 1000, 700}},
      {R"({"x": 100, "y": 50, "width": 1000, "height": 700, "dpi": 2.5, "id": "a"})", {100, 50, 1000, 700}},
      {R"([100, 50, 1000, 700])", {100, 50, 1000, 700}},
      {R"([-2147483648, 2147483647, 0, -1])", {kMin, kMax, 0, -1}},
      {R"({"x": 3.0, "y": -0.0, "width": 1e3, "height": 7})", {3, 0, 1000, 7}},
  };
  for (const auto& c : cases) {
    auto r = parse_roblox_rect(*parse_json(c.text));
    ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.rect) << c.text;
  }
}

// An array's length is checked before its elements, and a bad element is named after the member it
// stands for: the fourth is "height". A fraction such as 12.5 is refused, not rounded.
TEST(RobloxRectForms, RejectedForms) {
  struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {R"([100, 50, 1000])", "expected an array of 4 integers, got 3 elements"},
      {R"([100, 50, 1000, 700, 1])", "expected an array of 4 integers, got 5 elements"},
      {R"([])", "expected an array of 4 integers, got 0 elements"},
      {R"({"x": 100, "y": 50, "width": 1000})", "missing member \"height\""},
      {R"({"x": 12.5, "y": 50, "width": 1000, "height": 700})", "member \"x\": expected an integer, got 12.5"},
      {R"([1, 2, 3, "4"])", "member \"height\": expected an integer, got a text"},
      {R"([1, 2147483648, 3, 4])", "member \"y\": 2147483648 is out of range (-2147483648 to 2147483647)"},
      {R"([1, 2, -2147483649, 4])", "member \"width\": -2147483649 is out of range (-2147483648 to 2147483647)"},
      {R"([1, 2, 3, null])", "member \"height\": expected an integer, got null"},
      {R"(null)", "expected an object {x, y, width, height} or an array of 4 integers, got null"},
      {R"(true)", "expected an object {x, y, width, height} or an array of 4 integers, got a boolean"},
      {R"("1,2,3,4")", "expected an object {x, y, width, height} or an array of 4 integers, got a text"},
      {R"(5)", "expected an object {x, y, width, height} or an array of 4 integers, got a number"},
  };
  for (const auto& c : cases) {
    // The case texts must be valid JSON, because the result of parse_json is dereferenced
    // unchecked.
    auto r = parse_roblox_rect(*parse_json(c.text));
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error(), c.reason) << c.text;
  }
}

// The left edge is x + width - 6 - 720, so 100 + 1000 - 726 = 374, and the top is y + 10. The
// height is the rectangle's less 20 but at least 300: 321 gives 301, while 320 and 100 both give
// 300. A narrow rectangle puts the left edge below zero, as 10 - 726 = -716, and that is kept. The
// last case lands exactly on the 32-bit maximum in both coordinates and still counts.
TEST(OverlayGeometry, SitsSixPixelsInsideTheRightEdgeAndTenBelowTheTop) {
  struct {
    RobloxRect rect;
    std::optional<OverlayGeometry> expect;
  } cases[] = {
      {{100, 50, 1000, 700}, OverlayGeometry{374, 60, 720, 680}},
      {{0, 0, 1920, 100}, OverlayGeometry{1194, 10, 720, 300}},
      {{0, 0, 1920, 320}, OverlayGeometry{1194, 10, 720, 300}},
      {{0, 0, 1920, 321}, OverlayGeometry{1194, 10, 720, 301}},
      {{0, 0, 10, 1000}, OverlayGeometry{-716, 10, 720, 980}},
      {{0, 0, 0, 700}, std::nullopt},
      {{0, 0, 1000, -5}, std::nullopt},
      {{0, 0, -1, 700}, std::nullopt},
      {{0, 0, 1000, 0}, std::nullopt},
      // Results outside the 32-bit range are ignored rather than wrapped.
      {{kMax, 0, kMax, 700}, std::nullopt},
      {{0, kMax, 1000, 700}, std::nullopt},
      {{kMin, 0, 1, 700}, std::nullopt},
      {{kMax - 1000, kMax - 10, 1726, kMax}, OverlayGeometry{kMax, kMax, 720, std::int64_t{kMax} - 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect.x << "," << c.rect.y << "," << c.rect.width << "," << c.rect.height);
    EXPECT_EQ(overlay_geometry(c.rect), c.expect);
  }
}

// The rectangle gives 374,60 and 720x680 in logical units, and each number is multiplied by the
// scale: at 1.5 that is 561,90 and 1080x1020. A scale of zero is treated like an unreadable one,
// since it would shrink the window to nothing.
TEST(PlaceOverlay, ConvertsLogicalToPhysicalWithTheScaleFactor) {
  struct {
    std::optional<double> scale;
    std::string position, size;
  } cases[] = {
      {1.0, "set_position overlay 374,60", "set_size overlay 720x680"},
      {1.5, "set_position overlay 561,90", "set_size overlay 1080x1020"},
      {2.0, "set_position overlay 748,120", "set_size overlay 1440x1360"},
      {std::nullopt, "set_position overlay 374,60", "set_size overlay 720x680"},  // unreadable: 1.0
      {0.0, "set_position overlay 374,60", "set_size overlay 720x680"},
  };
  for (const auto& c : cases) {
    test::FakeWindowHost host;
    host.add_window("overlay", {.scale = c.scale});
    place_overlay(host, {100, 50, 1000, 700});
    EXPECT_EQ(host.calls(), (std::vector<std::string>{c.position, c.size}));
  }
}

TEST(PlaceOverlay, ResizesEvenWhenTheMoveFailsAndSkipsWithoutAWindow) {
  test::FakeWindowHost host;
  host.add_window("overlay");
  host.fail("set_position");
  place_overlay(host, {100, 50, 1000, 700});
  // The failed move comes first in the order of calls, so a size on the window shows that the
  // resize was still tried.
  EXPECT_EQ(host.window("overlay").size->height, 680u);

  test::FakeWindowHost none;
  none.add_window("dashboard");
  place_overlay(none, {100, 50, 1000, 700});
  EXPECT_TRUE(none.calls().empty());

  // A physical result beyond 32 bits is left out as a whole.
  test::FakeWindowHost big;
  // The logical left edge is exactly the 32-bit maximum and would fit, but four times that does
  // not. The size alone would fit, yet it is not applied either.
  big.add_window("overlay", {.scale = 4.0});
  place_overlay(big, {kMax - 1000, 0, 1726, 700});
  EXPECT_TRUE(big.calls().empty());
}

TEST(SetClickThrough, PassesTheFlagAndReportsARefusal) {
  test::FakeWindowHost host;
  host.add_window("overlay");
  ASSERT_TRUE(set_click_through(host, "overlay", true));
  EXPECT_TRUE(host.window("overlay").ignore_cursor);
  ASSERT_TRUE(set_click_through(host, "overlay", false));
  EXPECT_FALSE(host.window("overlay").ignore_cursor);
  auto missing = set_click_through(host, "nope", false);
  ASSERT_FALSE(missing);
  // The text depends on the flag as well as the window: it speaks of accepting input because false
  // was asked for.
  EXPECT_EQ(missing.error(), "window \"nope\": could not accept pointer input");
}

// The rectangle as a command's keyed input, with the reader's error texts.
TEST(RobloxRectForms, AsACommandArgument) {
  const std::string missing = "command cmd_x is missing the required key \"k\"";
  // The reader puts the key and the command in front of the parser's own reason, so the reasons
  // match those in the tables above.
  auto bad = [](const std::string& reason) { return "invalid argument \"k\" of command cmd_x: " + reason; };
  // A key set to null is not a missing key: it reaches the parser and is refused for its type.
  // Only an absent key gives the "missing" text.
  struct {
    const char* args;
    std::optional<RobloxRect> rect;
    std::string error;
  } cases[] = {
      {R"({"k": {"x": 1, "y": 2, "width": 3, "height": 4}})", RobloxRect{1, 2, 3, 4}, ""},
      {R"({"k": [1, 2, 3, 4]})", RobloxRect{1, 2, 3, 4}, ""},
      {R"({})", std::nullopt, missing},
      {R"({"k": null})", std::nullopt,
       bad("expected an object {x, y, width, height} or an array of 4 integers, got null")},
      {R"({"k": [1, 2, 3]})", std::nullopt, bad("expected an array of 4 integers, got 3 elements")},
      {R"({"k": {"x": 1, "y": 2, "width": 3}})", std::nullopt, bad("missing member \"height\"")},
      {R"({"k": {"x": 12.5, "y": 2, "width": 3, "height": 4}})", std::nullopt,
       bad("member \"x\": expected an integer, got 12.5")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Json args = *parse_json(c.args);
    auto got = read_roblox_rect(ArgReader(args, "cmd_x"), "k");
    if (c.rect) {
      ASSERT_TRUE(got.has_value()) << got.error();
      EXPECT_EQ(*got, *c.rect);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
    }
  }
}

}  // namespace
}  // namespace vesko
