// A window icon as plain pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace vesko {

struct WindowIcon {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom, not premultiplied
};

}  // namespace vesko
