// The assets feature: the engine and models bundles, the item image catalog and the badge
// pictures, with their commands, their start steps and the item-img answers.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "assets/asset_catalog.h"
#include "assets/asset_sync.h"
#include "assets/image_scheme.h"
#include "common/app_log.h"
#include "common/command_registry.h"
#include "common/data_wipe.h"
#include "common/runtime.h"
#include "common/start_step.h"
#include "common/write_hold.h"
#include "platform/event_sink.h"

namespace vesko {

// The badge folder near the executable: for the executable's folder and each of its nearest
// 9 ancestors, "<d>/VESKO/data/assets/badges" is preferred over "<d>/data/assets/badges".
// A candidate counts only when it and every folder between it and <d> are trusted
// folders (is_trusted_folder): the search may pass through shared folders such as /tmp.
// The item picture folder is found the same way (find_local_asset_dir).
std::optional<std::filesystem::path> find_local_badges_dir(const std::optional<std::filesystem::path>& executable);

class AssetsModule {
 public:
  // Creates "<A>/assets/badges" (a failure is ignored) and looks for a local badge folder
  // near `executable`. Bundle downloads are staged in `cache_dir`; `api_base_url` is read afresh
  // for every sync. `runtime` and `events` must outlive the module.
  AssetsModule(const std::filesystem::path& app_data_dir, std::filesystem::path models_dir,
               const std::optional<std::filesystem::path>& executable, std::filesystem::path cache_dir,
               Runtime& runtime, platform::EventSink& events, std::shared_ptr<AppLog> log,
               std::function<std::string()> api_base_url);

  const std::shared_ptr<AssetCatalog>& catalog() const { return catalog_; }
  const std::filesystem::path& badges_cache_dir() const { return badges_cache_dir_; }
  const std::optional<std::filesystem::path>& local_badges_dir() const { return local_badges_dir_; }
  const std::filesystem::path& models_dir() const { return models_dir_; }

  // One bundle brought up to date (blocking: network and zip work).
  std::expected<BundleSyncOutcome, std::string> sync(const BundleSpec& spec) const;

  // One item-img request ("/item/<name>", "/badge/<key>"), answered from disk.
  ImageResponse serve_image(std::string_view request_path) const;

  // "sync_badges" (only when no local badge folder exists) and
  // "init_and_sync_item_catalog"; both download and write files, so they run on the
  // blocking pool, each tried again after a failure as `retry` says until it succeeds.
  void add_start_steps(StartSteps& steps);
  // The pauses between tries of a failed picture sync (tests shorten them).
  void set_retry(Backoff retry) { retry_ = retry; }
  // ensure_bundles_current, get_asset_status.
  void register_commands(CommandRegistry& registry);
  // The engine and models bundles with their version files and the folders a swap goes
  // through, the item image and badge caches and the bundle download staging folder; all
  // of it goes with a wipe.
  WrittenPaths written_paths() const;
  // The bundle syncs and the picture syncs with their retries: a wipe holds them (see
  // common/write_hold.h).
  WriteHold& background_writes() { return *hold_; }

 private:
  BundleSyncEnv bundle_env() const;
  ZipExtractOptions extract_options() const;
  // Decoding helpers an extraction may ask the blocking pool for.
  static constexpr std::size_t kExtractHelpers = 3;

  std::filesystem::path app_data_dir_;
  std::filesystem::path models_dir_;
  std::filesystem::path cache_dir_;
  std::optional<std::filesystem::path> executable_;
  Runtime& runtime_;
  platform::EventSink& events_;
  std::shared_ptr<AppLog> log_;
  std::function<std::string()> api_base_url_;
  std::shared_ptr<AssetCatalog> catalog_ = std::make_shared<AssetCatalog>();
  std::filesystem::path badges_cache_dir_;
  std::optional<std::filesystem::path> local_badges_dir_;
  Backoff retry_;
  std::shared_ptr<WriteHold> hold_ = std::make_shared<WriteHold>();
};

}  // namespace vesko
