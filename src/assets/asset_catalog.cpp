/*
 * Maps item names to picture files and categories, and works out where each picture lies on disk.
 * load_catalog_manifest fills the map through insert, and lookups fold their name with the same
 * catalog_key, so case does not matter. Picture paths come from the folder active_dir picks,
 * joined by enclosed_join, which gives an empty path for a name that enclosed_name rejects.
 * Lookups hand out copies, so a caller holds no reference into the map once the lock is released.
 */
#include "assets/asset_catalog.h"

#include <fstream>
#include <system_error>

#include "assets/asset_util.h"
#include "common/utf8.h"

namespace vesko {

namespace {

std::string string_member(const Json& object, const char* key, std::string fallback = {}) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// "sprite_file" when it is a string, else "filename" when it is a string, else empty.
std::string file_member(const Json& element) {
  // A "sprite_file" that is an empty string still wins over "filename"; insert then refuses the
  // element.
  auto sprite = element.find("sprite_file");
  if (sprite != element.end() && sprite->is_string()) return sprite->get<std::string>();
  return string_member(element, "filename");
}

// The map key: the name lower-cased. ASCII names (nearly all of them) take the short way,
// which gives what the full Unicode mapping gives for them.
std::string catalog_key(std::string_view name) {
  std::string key(name);
  for (char& c : key) {
    // The first byte outside ASCII drops the partly folded key and maps the whole original name
    // instead. "Red Fox" becomes "red fox" in place, while "Été" goes through utf8_to_lower.
    if (static_cast<unsigned char>(c) >= 0x80) return utf8_to_lower(name);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

}  // namespace

bool AssetCatalog::insert(std::string_view name, std::string_view category, std::string_view file) {
  if (name.empty() || file.empty()) return false;
  std::string key = catalog_key(name);
  std::lock_guard lock(entries_mu_);
  // try_emplace leaves an existing entry as it is: after "Cat", inserting "CAT" meets the key
  // "cat" and returns false.
  return entries_.try_emplace(std::move(key), CatalogEntry{std::string(name), std::string(category), std::string(file)})
      .second;
}

std::size_t AssetCatalog::size() const {
  std::lock_guard lock(entries_mu_);
  return entries_.size();
}

std::optional<CatalogEntry> AssetCatalog::find(std::string_view name) const {
  const std::string key = catalog_key(name);
  std::lock_guard lock(entries_mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> AssetCatalog::display_category(std::string_view item_name) const {
  const std::string key = catalog_key(item_name);
  std::lock_guard lock(entries_mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second.category;
}

std::vector<CatalogEntry> AssetCatalog::entries() const {
  std::lock_guard lock(entries_mu_);
  std::vector<CatalogEntry> out;
  out.reserve(entries_.size());
  for (const auto& [key, entry] : entries_) out.push_back(entry);
  return out;
}

void AssetCatalog::set_local_dir(std::filesystem::path dir) {
  std::lock_guard lock(local_dir_mu_);
  local_dir_ = std::move(dir);
}

void AssetCatalog::set_cache_dir(std::filesystem::path dir) {
  std::lock_guard lock(cache_dir_mu_);
  cache_dir_ = std::move(dir);
}

void AssetCatalog::set_use_cache(bool use_cache) {
  std::lock_guard lock(use_cache_mu_);
  use_cache_ = use_cache;
}

bool AssetCatalog::use_cache() const {
  std::lock_guard lock(use_cache_mu_);
  return use_cache_;
}

std::filesystem::path AssetCatalog::active_dir() const {
  // use_cache() releases its lock before a folder lock is taken. If the setting changes in
  // between, the folder returned belongs to the earlier setting.
  if (use_cache()) {
    std::lock_guard lock(cache_dir_mu_);
    return cache_dir_;
  }
  std::lock_guard lock(local_dir_mu_);
  return local_dir_;
}

std::filesystem::path AssetCatalog::enclosed_join(const std::filesystem::path& dir, std::string_view file) {
  if (dir.empty()) return {};  // no folder: never the working folder
  auto safe = enclosed_name(file);
  if (!safe) return {};
  return dir / *safe;
}

std::optional<std::filesystem::path> AssetCatalog::image_path(std::string_view item_name) const {
  const std::string key = catalog_key(item_name);
  std::string file;
  std::filesystem::path dir;
  {
    std::lock_guard lock(entries_mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    file = it->second.file;
    dir = active_dir();  // entries, then use_cache, then the folder
  }
  auto path = enclosed_join(dir, file);
  if (path.empty()) return std::nullopt;
  return path;
}

AssetStatus AssetCatalog::status() const {
  AssetStatus out;
  // Read before the files are counted. If the run ends during the count, the answer still says
  // syncing; the other order could pair "finished" with a count taken before the last pictures
  // arrived.
  out.syncing = syncing();
  std::lock_guard lock(entries_mu_);
  out.total_items = entries_.size();
  const std::filesystem::path dir = active_dir();
  // The entries lock is held across one file check per entry, so inserts and lookups wait until
  // the count is done. A check that fails with an error counts as missing.
  for (const auto& [key, entry] : entries_) {
    auto path = enclosed_join(dir, entry.file);
    std::error_code ec;
    if (!path.empty() && std::filesystem::exists(path, ec)) ++out.cached;
  }
  return out;
}

std::size_t load_catalog_manifest(AssetCatalog& catalog, const Json& manifest) {
  if (!manifest.is_object()) return 0;
  std::size_t added = 0;
  auto items = manifest.find("items");
  if (items != manifest.end() && items->is_array()) {
    for (const auto& element : *items) {
      if (!element.is_object()) continue;
      auto variant = element.find("variant");
      // A missing variant, or one that is not a string, is treated like "Regular".
      if (variant != element.end() && variant->is_string() && variant->get<std::string>() != "Regular") continue;
      // A missing name or file arrives as an empty string, which insert refuses, so such an
      // element is not counted.
      if (catalog.insert(string_member(element, "name"), string_member(element, "category", "other"),
                         file_member(element)))
        ++added;
    }
    return added;
  }
  // Categories as members; the object keeps its keys in ascending order.
  for (auto it = manifest.begin(); it != manifest.end(); ++it) {
    // Members that are not arrays are skipped. For a name listed under both "armor" and "weapons",
    // the "armor" entry stays, as that key comes first.
    if (!it->is_array()) continue;
    for (const auto& element : *it) {
      if (!element.is_object()) continue;
      if (catalog.insert(string_member(element, "name"), it.key(), file_member(element))) ++added;
    }
  }
  return added;
}

bool is_catalog_manifest(const Json& manifest) {
  if (!manifest.is_object()) return false;
  auto items = manifest.find("items");
  if (items != manifest.end() && items->is_array()) return true;
  // Reached also when "items" exists but is not an array; another array member is then enough.
  for (const auto& member : manifest)
    if (member.is_array()) return true;
  return false;
}

std::optional<std::string> printable_etag(const std::optional<std::string>& header) {
  if (!header) return std::nullopt;
  for (unsigned char c : *header)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  return header;
}

bool needs_healing(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return true;  // no metadata: missing
  if (size == 0) return true;
  // Too large for a pointer file, so an ordinary picture is settled by its size without being
  // opened.
  if (size > kLfsPointerMax) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  char head[64];
  in.read(head, sizeof head);
  // A file shorter than 64 bytes ends the read early and puts the stream in a failed state; gcount
  // still tells how many bytes of head are valid.
  const auto got = static_cast<std::size_t>(in.gcount());
  return got >= kLfsPointerMin && std::string_view(head, got).starts_with(kLfsPointerLine);
}

}  // namespace vesko
