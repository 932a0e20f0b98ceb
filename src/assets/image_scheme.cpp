/*
 * Turns an image request path into a response holding the file's bytes. Badge paths are looked up
 * in two folders by a checked key, the rest through the catalog; both end in one file reader, and
 * a failed lookup or read gives the default-constructed response.
 */
#include "assets/image_scheme.h"

#include "common/fs.h"
#include "common/text.h"
#include "common/utf8.h"

namespace vesko {

namespace {

// A badge key that could name anything but a file of the badge folder.
bool unsafe_badge_key(std::string_view key) {
  // Runs on the decoded key, so "%2F" is seen here as "/". ".." is refused anywhere, even in
  // "a..b".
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
  // Folders go first, so "a.gif/pic" has no extension and gets image/png.
  const auto slash = file_name.find_last_of("/\\");
  if (slash != std::string_view::npos) file_name.remove_prefix(slash + 1);
  const auto dot = file_name.rfind('.');
  if (dot == std::string_view::npos) return "image/png";
  const std::string ext = ascii_lower(file_name.substr(dot + 1));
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
  // The query is cut before decoding, so an encoded "%3F" stays part of the name.
  std::string_view path = request_path.substr(0, request_path.find('?'));
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);

  if (path.size() > 5 && path.starts_with("badge/")) {
    const std::string key = utf8_to_lower(percent_decode(path.substr(6)));
    if (unsafe_badge_key(key)) return not_found();
    const std::string file = key + ".png";
    // The local folder wins over the cache; if its file exists but can't be read, the cache isn't
    // tried.
    if (sources->local_badges_dir && path_exists(*sources->local_badges_dir / file))
      return serve_image_file(*sources->local_badges_dir / file, "image/png");
    if (!sources->badges_cache_dir.empty() && path_exists(sources->badges_cache_dir / file))
      return serve_image_file(sources->badges_cache_dir / file, "image/png");
    return not_found();
  }

  // The prefix is optional: "item/x.png" and "x.png" ask the catalog for the same name.
  if (path.starts_with("item/")) path.remove_prefix(5);
  if (!sources->catalog) return not_found();
  auto file = sources->catalog->image_path(percent_decode(path));
  if (!file) return not_found();
  return serve_image_file(*file, image_media_type(file->filename().string()));
}

}  // namespace vesko
