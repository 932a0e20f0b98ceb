// The item image catalog task and the asset API requests it shares with the badge sync.
//
// Everything here blocks on network and file work: run it on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "assets/asset_catalog.h"
#include "assets/zip_extract.h"
#include "common/app_log.h"
#include "platform/event_sink.h"
#include "values/data_client.h"

namespace vesko {

inline constexpr std::string_view kItemsManifestPath = "/api/data/assets/items/manifest";
inline constexpr std::string_view kItemsBundlePath = "/api/data/assets/items-bundle";
inline constexpr std::string_view kItemFilePrefix = "/api/data/assets/items/";
inline constexpr std::string_view kItemsEtagFile = ".items-zip.etag";
// A bundle body shorter than this is taken for an empty answer.
inline constexpr std::size_t kMinBundleBytes = 100;
// The largest image bundle accepted.
inline constexpr std::uint64_t kMaxImageBundleBytes = std::uint64_t{512} << 20;

struct ConditionalResponse {
  std::optional<std::string> body;  // absent for 304
  std::optional<std::string> etag;  // printable ETag header, when sent
  int status = 0;                   // 200 or 304
};

// GET of an archive, with If-None-Match when `etag` is given and not empty. 200 and 304
// are answers; any other status is the error "HTTP {status} for {url}". Archives get the
// long time-out of the database downloads.
std::expected<ConditionalResponse, std::string> conditional_get(const DataService& service, std::string_view api_path,
                                                                const std::optional<std::string>& etag);

// A GET whose answer must be 2xx: its body, or the client's error, or
// "HTTP {code} {reason} for {url}".
std::expected<std::string, std::string> get_body(const DataService& service, const std::string& url);

// The text of an ETag file with surrounding white space trimmed; none when unreadable or
// when what is left is not printable (see printable_etag).
std::optional<std::string> read_etag_file(const std::filesystem::path& path);

// One file of the image bundle by its relative path (each "/" piece percent-encoded).
std::expected<std::string, std::string> fetch_asset_file(const DataService& service, std::string_view relative_path);

// How many folders the local picture folder search tries: the executable's and 9 ancestors.
inline constexpr int kLocalAssetSearchDepth = 10;

// The first "<d>/VESKO/data/assets/<kind>" or "<d>/data/assets/<kind>", for d the
// executable's folder and up to 9 of its ancestors, that exists as a trusted folder with
// every folder between it and d trusted too (is_trusted_folder): the search may pass
// through shared folders such as /tmp, where anyone could plant pictures and a manifest.
std::optional<std::filesystem::path> find_local_asset_dir(const std::optional<std::filesystem::path>& executable,
                                                          std::string_view kind);

struct ItemCatalogEnv {
  AssetCatalog& catalog;
  AppLog& log;
  platform::EventSink& events;
  DataService service;
  std::filesystem::path app_data_dir;
  std::optional<std::filesystem::path> local_dir;  // the local item folder, when one exists
  ZipExtractOptions extract = {};                  // how the bundle's extraction spreads its decoding
};

// What one run did, for the log and for tests.
struct ItemCatalogOutcome {
  bool downloaded = false;    // a new bundle was extracted
  std::uint32_t written = 0;  // files written by the extraction
  std::uint32_t healed = 0;   // pictures fetched one by one and written
  std::optional<std::string> error;
};

// Finds the folder, loads the manifest and, without a local folder, brings the cache
// folder current from the image bundle and heals missing or placeholder pictures.
ItemCatalogOutcome init_and_sync_item_catalog(const ItemCatalogEnv& env);

// Writes `bytes` over `path` through a temporary beside it, so a reader never sees half a
// picture. False on failure.
bool write_picture(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vesko
