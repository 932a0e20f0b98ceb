// Placement of the overlay window over the game window, and its click-through switch.
// Plain code over the WindowHost interface; every call runs on the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/command_args.h"
#include "common/json.h"
#include "platform/window_host.h"

namespace vesko {

inline constexpr std::string_view kOverlayWindow = "overlay";

// The game window's rectangle in screen pixels, as the overlay page passes it.
struct RobloxRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const RobloxRect&) const = default;
};

// Reads a rectangle from either {x, y, width, height} (other members skipped) or
// [x, y, width, height]; every field a JSON integer in the signed 32-bit range.
// The error is the reason text for the argument error.
std::expected<RobloxRect, std::string> parse_roblox_rect(const Json& value);

// The rectangle as a command's keyed input: absent is the missing-key error, anything
// parse_roblox_rect refuses (null included) the invalid-argument error with its reason.
ArgResult<RobloxRect> read_roblox_rect(const ArgReader& in, std::string_view key);

// Where the overlay goes for a game rectangle, in logical pixels.
struct OverlayGeometry {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const OverlayGeometry&) const = default;
};

inline constexpr std::int64_t kOverlayWidth = 720;
inline constexpr std::int64_t kOverlayRightInset = 726;  // 6 px inside the game's right edge
inline constexpr std::int64_t kOverlayTopInset = 10;
inline constexpr std::int64_t kOverlayMinGameHeight = 320;
inline constexpr std::int64_t kOverlayHeightTrim = 20;

// The overlay's logical rectangle: (x + width - 726, y + 10), 720 wide and
// max(height, 320) - 20 high. None when width or height is not positive, or when a
// result leaves the signed 32-bit range (worked out in 64 bits, so nothing wraps).
std::optional<OverlayGeometry> overlay_geometry(const RobloxRect& rect);

// Moves and sizes the overlay window for the game rectangle. Logical pixels are turned
// into the window's physical pixels with its scale factor (1.0 when unknown). Nothing
// happens without a geometry or an overlay window; a failed move still resizes.
void place_overlay(platform::WindowHost& windows, const RobloxRect& rect);

// Whether the window lets pointer input through to the windows below it.
std::expected<void, std::string> set_click_through(platform::WindowHost& windows, std::string_view label, bool enabled);

}  // namespace vesko
