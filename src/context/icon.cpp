/*
 * Turns the embedded application icon into pixels: application_icon_png() fetches the PNG bytes
 * from the icon table, decode_png_rgba() decodes them, and default_window_icon() insists on the
 * exact size. Failures come back as texts starting with "icon: ".
 */
#include "context/icon.h"

#include <png.h>

#include "context/pages.h"

namespace vesko {

const EmbeddedPages& embedded_icon_table();

std::expected<WindowIcon, std::string> decode_png_rgba(std::string_view png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
    return std::unexpected(std::string("icon: ") + image.message);
  // Set after the header is read, which fills in the picture's own format; libpng then converts to
  // four bytes a pixel while decoding.
  image.format = PNG_FORMAT_RGBA;
  // Checked before the buffer is allocated, so a header cannot ask for more than 4096 x 4096 x 4
  // bytes, which is 64 MiB.
  if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096) {
    png_image_free(&image);
    return std::unexpected(std::string("icon: unsupported picture size"));
  }
  WindowIcon icon;
  icon.width = image.width;
  icon.height = image.height;
  icon.rgba.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows without padding, top row first, which matches the size computed
  // by PNG_IMAGE_SIZE.
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected("icon: " + message);
  }
  return icon;
}

std::string application_icon_png() {
  const auto& table = embedded_icon_table();
  const EmbeddedFile* f = table.find("/icon.png");
  if (!f) return {};
  // A damaged entry gives an empty string just like an absent one, and default_window_icon()
  // reports both as missing.
  return table.read(*f).value_or(std::string{});
}

std::expected<WindowIcon, std::string> default_window_icon() {
  std::string png = application_icon_png();
  if (png.empty()) return std::unexpected(std::string("icon: the application icon is missing"));
  auto icon = decode_png_rgba(png);
  if (!icon) return icon;
  if (icon->width != kWindowIconSide || icon->height != kWindowIconSide)
    return std::unexpected("icon: expected 256 x 256, got " + std::to_string(icon->width) + " x " +
                           std::to_string(icon->height));
  return icon;
}

}  // namespace vesko
