// Versioned bundle sync: brings a downloadable, versioned folder (the trade engine, its
// models) up to date from the vendor's service. The old content stays usable until the
// new content is complete: the archive is extracted into a sibling "<dir>.new" and
// swapped in through "<dir>.old".
//
// The operations here block on network and file work; run them on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "assets/zip_extract.h"
#include "common/app_log.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/runtime.h"
#include "common/write_hold.h"
#include "platform/event_sink.h"

namespace vesko {

struct BundleSpec {
  std::filesystem::path dir;
  std::string name;      // "backend" or "models"
  std::string api_path;  // "/api/overlay/backend"
  // The bundle holds an executable the system runs: it is installed only with a
  // matching SHA-256 digest.
  bool require_digest = false;
};

struct BundleSyncOutcome {
  bool updated = false;
  std::optional<std::string> version;
};

// What a sync needs from the application: events, the log, the service and folders.
struct BundleSyncEnv {
  platform::EventSink& events;
  AppLog& log;
  std::string api_base_url;  // without a trailing "/"
  // The user's private cache folder; archives are staged in its 0700 "vesko-asset-sync".
  std::filesystem::path cache_dir;
  std::shared_ptr<HttpClient> http;  // asset_sync_client() when null
  // Folder rename used by the swap (tests inject failures); std::filesystem::rename when empty.
  std::function<void(const std::filesystem::path&, const std::filesystem::path&, std::error_code&)> rename;
  // How the extraction spreads its decoding (all on the calling thread when empty).
  ZipExtractOptions extract = {};
  // Once held, a sync ends at its next step with kWritesHeld and tells the pages nothing
  // (null: never held).
  std::shared_ptr<WriteHold> hold = {};
};

inline constexpr std::uint64_t kMaxBundleDownloadBytes = 2'147'483'648;  // 2 GiB

// The folder below the cache folder where bundle archives are downloaded before extraction.
inline constexpr std::string_view kBundleStagingFolder = "vesko-asset-sync";

// The engine bundle (require_digest) and the models bundle.
BundleSpec backend_bundle_spec(const std::filesystem::path& app_data_dir);
BundleSpec models_bundle_spec(const std::filesystem::path& models_dir);

// The HTTP client of the bundle sync (user agent "Pettora-Overlay-AssetSync", 180 s a
// request), built once per process; the process ends when it cannot be built.
std::shared_ptr<HttpClient> asset_sync_client();

// Syncs of one bundle folder run one after the other. sync_bundle blocks (for a caller on
// a blocking thread); sync_bundle_async waits for its turn on the runtime and does the
// work on the blocking pool, so a waiting caller holds no pool thread.
std::expected<BundleSyncOutcome, std::string> sync_bundle(const BundleSyncEnv& env, const BundleSpec& spec);
Task<std::expected<BundleSyncOutcome, std::string>> sync_bundle_async(Runtime& runtime, BundleSyncEnv env,
                                                                      BundleSpec spec);

// Syncs "backend" then "models" and answers
// {"anyUpdated", "backend": {"error", "updated", "version"}, "models": {...}}.
Json ensure_bundles_current(const BundleSyncEnv& env, const std::filesystem::path& app_data_dir,
                            const std::filesystem::path& models_dir);
Task<Json> ensure_bundles_current_async(Runtime& runtime, BundleSyncEnv env, std::filesystem::path app_data_dir,
                                        std::filesystem::path models_dir);

// Supporting operations.
std::filesystem::path sibling_path(const std::filesystem::path& dir, std::string_view name);
std::filesystem::path version_file_path(const std::filesystem::path& dir);
std::optional<std::string> read_installed_version(const std::filesystem::path& dir);
std::expected<void, std::string> write_installed_version(const std::filesystem::path& dir, std::string_view version);
bool dir_has_entry(const std::filesystem::path& dir);
// The archive's file tag: the first 12 bytes of the version when the version is at least
// 12 bytes long and those bytes are all of [0-9A-Za-z._+-] (and not "." or ".."),
// otherwise "tmp".
std::string bundle_version_tag(std::string_view version);
// A version for the log: None, or Some("text") with `"` and `\` escaped by a backslash.
std::string format_optional_version(const std::optional<std::string>& version);
// A failed sync: {"bundle", "message": the error text, "phase": "error"}.
void emit_asset_sync_failure(platform::EventSink& events, std::string_view bundle, std::string_view error);
void emit_asset_sync_progress(platform::EventSink& events, std::string_view bundle, std::string_view phase,
                              std::optional<std::string_view> version, std::uint64_t downloaded, std::uint64_t total);

}  // namespace vesko
