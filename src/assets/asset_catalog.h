// The item image catalog: lower-cased item name to image file and display category,
// loaded from the image bundle's manifest, and the folder the pictures live in.
//
// One catalog per process, shared by the catalog task, the value commands and the image
// scheme. Each field has its own lock; where two are held together they are taken in the
// order entries, use_cache, folder.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"

namespace vesko {

struct CatalogEntry {
  std::string name;      // as the manifest gives it
  std::string category;  // "other" when the manifest names none
  std::string file;      // relative to the active folder, "/" separated
};

struct AssetStatus {
  std::size_t cached = 0;
  std::size_t total_items = 0;
  // The image run is still under way: missing pictures may yet arrive, and its end event
  // is still to come.
  bool syncing = false;
};

class AssetCatalog {
 public:
  AssetCatalog() = default;
  AssetCatalog(const AssetCatalog&) = delete;
  AssetCatalog& operator=(const AssetCatalog&) = delete;

  // Adds an entry under the lower-cased name. An empty name or file, or a name already
  // present, changes nothing (the first entry for a name wins). True when added.
  bool insert(std::string_view name, std::string_view category, std::string_view file);
  std::size_t size() const;
  std::optional<CatalogEntry> find(std::string_view name) const;
  // The display category of an item, when the catalog knows one.
  std::optional<std::string> display_category(std::string_view item_name) const;
  // A copy of every entry, in the map's own order.
  std::vector<CatalogEntry> entries() const;

  void set_local_dir(std::filesystem::path dir);
  void set_cache_dir(std::filesystem::path dir);
  void set_use_cache(bool use_cache);
  bool use_cache() const;
  // The cache folder when the cache is used, otherwise the local folder; empty when that
  // folder is not set.
  std::filesystem::path active_dir() const;

  // The picture file of an item: the active folder joined with the entry's file, when the
  // item is known, a folder is set and the file name stays inside it. Existence is not
  // checked.
  std::optional<std::filesystem::path> image_path(std::string_view item_name) const;

  // How many entries have their picture in the active folder (an entry whose file name
  // would leave the folder counts as missing), out of all entries.
  AssetStatus status() const;

  // Set by the image run while it works; cleared before it sends its end event, so a page
  // that asks after the end never waits for one.
  void set_syncing(bool syncing) { syncing_.store(syncing); }
  bool syncing() const { return syncing_.load(); }

 private:
  static std::filesystem::path enclosed_join(const std::filesystem::path& dir, std::string_view file);

  mutable std::mutex entries_mu_;
  std::unordered_map<std::string, CatalogEntry> entries_;
  mutable std::mutex use_cache_mu_;
  bool use_cache_ = false;
  mutable std::mutex local_dir_mu_;
  std::filesystem::path local_dir_;
  mutable std::mutex cache_dir_mu_;
  std::filesystem::path cache_dir_;
  std::atomic<bool> syncing_{false};
};

// Loads a parsed manifest into the catalog; returns how many entries were added. Two
// forms: {"items": [{name, category, sprite_file|filename, variant}, ...]} (elements with
// a variant other than "Regular" are left out), or an object whose array members are
// categories named by their keys. Anything but an object loads nothing.
std::size_t load_catalog_manifest(AssetCatalog& catalog, const Json& manifest);

// Whether a document is one of the two manifest forms (an object with an "items" array,
// or an object with at least one array member).
bool is_catalog_manifest(const Json& manifest);

// An ETag header value as the system keeps it: only when every byte is visible ASCII
// (0x20..0x7E) or a tab.
std::optional<std::string> printable_etag(const std::optional<std::string>& header);

// Whether a downloaded picture must be fetched again: it is missing, empty, or a small
// Git LFS pointer file (1..1024 bytes whose first line is the pointer line). A file that
// cannot be opened or read is left alone.
bool needs_healing(const std::filesystem::path& file);

}  // namespace vesko
