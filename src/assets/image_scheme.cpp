#include "assets/image_scheme.h"

#include "common/fs.h"
#include "common/utf8.h"

namespace vesko {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX with two hex digits becomes that byte; everything else ("+" and a lone "%"
// included) stays; the result is read as UTF-8, invalid sequences replaced.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return utf8_lossy(out);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A badge key that could name anything but a file of the badge folder.
bool unsafe_badge_key(std::string_view key) {
  return key.empty() || key.find('\0') != std::string_view::npos || key.find(':') != std::string_view::npos ||
         key.find('/') != std::string_view::npos || key.find('\\') != std::string_view::npos ||
         key.find("..") != std::string_view::npos;
}

ImageResponse not_found() { return ImageResponse{}; }

}  // namespace

std::string ImageResponse::content_type() const {
  for (const auto& [name, value] : headers)
    if (name == "Content-Type") return value;
  return {};
}

std::string_view image_media_type(std::string_view file_name) {
  const auto slash = file_name.find_last_of("/\\");
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "image/png";
  std::string ext;
  for (char c : file_name.substr(dot + 1)) ext.push_back(ascii_lower(c));
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  return "image/png";
}

ImageResponse serve_image_file(const std::filesystem::path& file, std::string_view media_type) {
  auto bytes = read_file(file);
  if (!bytes) return not_found();
  ImageResponse out;
  out.status = 200;
  out.headers = {{"Content-Type", std::string(media_type)}, {"Cache-Control", std::string(kImageCacheControl)}};
  out.body = std::move(*bytes);
  return out;
}

ImageResponse serve_item_image(const ImageSources* sources, std::string_view request_path) {
  if (!sources) return not_found();
  std::string_view path = request_path.substr(0, request_path.find('?'));
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);

  if (path.size() > 5 && path.starts_with("badge/")) {
    const std::string key = utf8_to_lower(percent_decode(path.substr(6)));
    if (unsafe_badge_key(key)) return not_found();
    const std::string file = key + ".png";
    if (sources->local_badges_dir && path_exists(*sources->local_badges_dir / file))
      return serve_image_file(*sources->local_badges_dir / file, "image/png");
    if (!sources->badges_cache_dir.empty() && path_exists(sources->badges_cache_dir / file))
      return serve_image_file(sources->badges_cache_dir / file, "image/png");
    return not_found();
  }

  if (path.starts_with("item/")) path.remove_prefix(5);
  if (!sources->catalog) return not_found();
  auto file = sources->catalog->image_path(percent_decode(path));
  if (!file) return not_found();
  return serve_image_file(*file, image_media_type(file->filename().string()));
}

}  // namespace vesko
