/*
 * Turns a game rectangle sent as JSON into a position and size for the overlay window.
 * parse_roblox_rect checks the input strictly, overlay_geometry computes a logical rectangle from
 * it, and place_overlay scales that to physical pixels and applies it. Arithmetic is done in wider
 * types and range-checked before narrowing, so an extreme rectangle leads to an error or no
 * placement rather than a wrapped coordinate. The click-through switch is independent of this
 * path.
 */
#include "trade/overlay_placement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vesko {
namespace {

constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

bool fits_i32(std::int64_t v) { return v >= kI32Min && v <= kI32Max; }

std::string type_word(const Json& v) { return json_kind_word(v); }

// Unsigned values are tested first because the integer test also accepts them, and reading a huge
// one as signed 64-bit would wrap. For example, 3000000000 takes the first branch and is refused
// as out of range.
std::expected<std::int32_t, std::string> read_field(const Json& v, std::string_view field) {
  const std::string prefix = "member \"" + std::string(field) + "\": ";
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(kI32Max)) {
      return std::unexpected(prefix + std::to_string(u) + " is out of range (-2147483648 to 2147483647)");
    }
    return static_cast<std::int32_t>(u);
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (!fits_i32(i)) {
      return std::unexpected(prefix + std::to_string(i) + " is out of range (-2147483648 to 2147483647)");
    }
    return static_cast<std::int32_t>(i);
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    std::string text;
    append_json_double(text, d);
    // Whole-valued floats count as integers: 12.0 passes as 12, while 12.5 is refused. Infinity
    // equals its own truncation, so it needs the separate finite test.
    if (!std::isfinite(d) || std::trunc(d) != d) {
      return std::unexpected(prefix + "expected an integer, got " + text);
    }
    // Must come before the cast, since converting a double outside the target range is undefined
    // behaviour.
    if (d < static_cast<double>(kI32Min) || d > static_cast<double>(kI32Max)) {
      return std::unexpected(prefix + text + " is out of range (-2147483648 to 2147483647)");
    }
    return static_cast<std::int32_t>(d);
  }
  return std::unexpected(prefix + "expected an integer, got " + type_word(v));
}

}  // namespace

std::expected<RobloxRect, std::string> parse_roblox_rect(const Json& value) {
  static constexpr std::array<std::string_view, 4> kFields{"x", "y", "width", "height"};
  std::array<std::int32_t, 4> out{};
  if (value.is_object()) {
    // The index ties each name to its slot in `out`, whatever order the object's members have. The
    // first bad field ends the parse, so one error is reported at a time.
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      auto it = value.find(std::string(kFields[i]));
      if (it == value.end()) return std::unexpected("missing member \"" + std::string(kFields[i]) + "\"");
      auto f = read_field(*it, kFields[i]);
      if (!f) return std::unexpected(f.error());
      out[i] = *f;
    }
  } else if (value.is_array()) {
    if (value.size() != 4) {
      return std::unexpected("expected an array of 4 integers, got " + std::to_string(value.size()) + " element" +
                             (value.size() == 1 ? "" : "s"));
    }
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      // Array elements borrow the field names for their errors: a bad third element is reported as
      // member "width".
      auto f = read_field(value[i], kFields[i]);
      if (!f) return std::unexpected(f.error());
      out[i] = *f;
    }
  } else {
    return std::unexpected("expected an object {x, y, width, height} or an array of 4 integers, got " +
                           type_word(value));
  }
  return RobloxRect{out[0], out[1], out[2], out[3]};
}

std::optional<OverlayGeometry> overlay_geometry(const RobloxRect& rect) {
  if (rect.width <= 0 || rect.height <= 0) return std::nullopt;
  OverlayGeometry g;
  // Widening the first operand makes the whole sum 64-bit. With x 100 and width 1280 the result is
  // 654; the overlay then ends at 654 + 720 = 1374, 6 short of the game's edge at 1380.
  g.x = std::int64_t{rect.x} + rect.width - kOverlayRightInset;
  g.y = std::int64_t{rect.y} + kOverlayTopInset;
  g.width = kOverlayWidth;
  // A game height of 720 gives 700; a height of 200 is raised to 320 first and gives 300, the
  // smallest possible result.
  g.height = std::max<std::int64_t>(rect.height, kOverlayMinGameHeight) - kOverlayHeightTrim;
  // Width and height need no test: one is constant, the other is at most the 32-bit maximum less
  // 20.
  if (!fits_i32(g.x) || !fits_i32(g.y)) return std::nullopt;
  return g;
}

void place_overlay(platform::WindowHost& windows, const RobloxRect& rect) {
  const auto g = overlay_geometry(rect);
  if (!g || !windows.exists(kOverlayWindow)) return;
  double scale = windows.scale_factor(kOverlayWindow).value_or(1.0);
  // Covers a scale that was reported but is unusable; value_or above covers a missing one.
  if (!std::isfinite(scale) || scale <= 0) scale = 1.0;

  // At scale 1.5, x 654 becomes 981 and width 720 becomes 1080. Halves round away from zero, so 10
  // at scale 1.25 gives 13.
  const double px = std::round(static_cast<double>(g->x) * scale);
  const double py = std::round(static_cast<double>(g->y) * scale);
  const double pw = std::round(static_cast<double>(g->width) * scale);
  const double ph = std::round(static_cast<double>(g->height) * scale);
  const auto in_i32 = [](double v) { return v >= static_cast<double>(kI32Min) && v <= static_cast<double>(kI32Max); };
  // Sizes are checked against the unsigned range because they are cast to unsigned below, whereas
  // positions may be negative.
  const auto in_u32 = [](double v) {
    return v >= 0 && v <= static_cast<double>(std::numeric_limits<std::uint32_t>::max());
  };
  // A placement that the window system cannot represent is left out as a whole.
  if (!in_i32(px) || !in_i32(py) || !in_u32(pw) || !in_u32(ph)) return;

  // Failures are ignored; the resize runs even when the move failed.
  (void)windows.set_position(kOverlayWindow, {static_cast<int>(px), static_cast<int>(py)});
  (void)windows.set_size(kOverlayWindow, {static_cast<unsigned>(pw), static_cast<unsigned>(ph)});
}

// Works on whichever window `label` names, not just the overlay. The error text names the window
// and the requested mode.
std::expected<void, std::string> set_click_through(platform::WindowHost& windows, std::string_view label,
                                                   bool enabled) {
  if (!windows.set_ignore_cursor_events(label, enabled)) {
    return std::unexpected("window \"" + std::string(label) + "\": could not " + (enabled ? "ignore" : "accept") +
                           " pointer input");
  }
  return {};
}

ArgResult<RobloxRect> read_roblox_rect(const ArgReader& in, std::string_view key) {
  const Json* v = in.member(key);
  if (!v) return std::unexpected(in.missing(key));
  auto rect = parse_roblox_rect(*v);
  if (!rect) return std::unexpected(in.invalid(key, rect.error()));
  return *rect;
}

}  // namespace vesko
