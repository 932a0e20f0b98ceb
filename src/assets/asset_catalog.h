// The item image catalog: lower-cased item name to image file and display category.
// Empty until the image catalog work fills it; an empty catalog answers "no category".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesko {

class AssetCatalog {
 public:
  AssetCatalog() = default;
  // The display category of an item, when the catalog knows one.
  std::optional<std::string> display_category(std::string_view /*item_name*/) const { return std::nullopt; }
};

}  // namespace vesko
