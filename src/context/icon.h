// The default window icon: the application icon decoded to 256 x 256 RGBA.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_icon.h"

namespace vesko {

inline constexpr unsigned kWindowIconSide = 256;

// Decodes a PNG of any colour type and bit depth to 8-bit RGBA.
std::expected<WindowIcon, std::string> decode_png_rgba(std::string_view png);

// The built-in icons/icon.png (embedded at build time) as the 256 x 256 window icon.
// Fails when the picture cannot be decoded or has another size.
std::expected<WindowIcon, std::string> default_window_icon();

// The PNG bytes of the built-in application icon.
std::string application_icon_png();

}  // namespace vesko
