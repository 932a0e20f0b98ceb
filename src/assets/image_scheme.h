// The item-img scheme: item pictures from the catalog's active folder and badge pictures
// from the local or downloaded badge folder, answered from disk. A pure function of the
// request path, so every platform's scheme hook (item-img://localhost/..., or
// http://item-img.localhost/...) hands it the path and sends back what it answers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "assets/asset_catalog.h"

namespace vesko {

inline constexpr std::string_view kImageCacheControl = "public, max-age=86400";

struct ImageResponse {
  int status = 404;  // 200 or 404, nothing else
  // 200: "Content-Type" and "Cache-Control", in this order; 404: none.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The "Content-Type" header, empty for a 404.
  std::string content_type() const;
};

// Where the pictures come from; built from the application state for each request.
struct ImageSources {
  const AssetCatalog* catalog = nullptr;
  std::optional<std::filesystem::path> local_badges_dir;
  std::filesystem::path badges_cache_dir;
};

// Answers one request path ("/item/<name>", "/badge/<key>", with or without a query).
// Without sources (a request before set-up finished) every answer is 404.
ImageResponse serve_item_image(const ImageSources* sources, std::string_view request_path);

// The whole file as a 200 answer of `media_type`, or 404 when it cannot be read.
ImageResponse serve_image_file(const std::filesystem::path& file, std::string_view media_type);

// "image/gif", "image/webp", else "image/png", by the extension (any case).
std::string_view image_media_type(std::string_view file_name);

}  // namespace vesko
