#include "assets/assets_module.h"

#include "assets/badges.h"
#include "assets/catalog_sync.h"
#include "common/fs.h"
#include "values/data_client.h"

namespace vesko {

std::optional<std::filesystem::path> find_local_badges_dir(const std::optional<std::filesystem::path>& executable) {
  return find_local_asset_dir(executable, "badges");
}

AssetsModule::AssetsModule(const std::filesystem::path& app_data_dir, std::filesystem::path models_dir,
                           const std::optional<std::filesystem::path>& executable, std::filesystem::path cache_dir,
                           Runtime& runtime, platform::EventSink& events, std::shared_ptr<AppLog> log,
                           std::function<std::string()> api_base_url)
    : app_data_dir_(app_data_dir),
      models_dir_(std::move(models_dir)),
      cache_dir_(std::move(cache_dir)),
      executable_(executable),
      runtime_(runtime),
      events_(events),
      log_(std::move(log)),
      api_base_url_(std::move(api_base_url)),
      badges_cache_dir_(app_data_dir / "assets" / "badges") {
  create_dirs_best_effort(badges_cache_dir_);
  local_badges_dir_ = find_local_badges_dir(executable);
}

BundleSyncEnv AssetsModule::bundle_env() const {
  BundleSyncEnv env{events_,          *log_, api_base_url_ ? api_base_url_() : std::string(), cache_dir_, nullptr, {},
                    extract_options()};
  env.hold = hold_;
  return env;
}

// Extractions run on a blocking thread and hand entries to the rest of the blocking pool;
// they never wait for a helper to start, so a busy pool only slows them down.
ZipExtractOptions AssetsModule::extract_options() const {
  ZipExtractOptions options;
  options.helpers = kExtractHelpers;
  options.spawn = [&runtime = runtime_](std::function<void()> fn) { runtime.post_blocking(std::move(fn)); };
  return options;
}

std::expected<BundleSyncOutcome, std::string> AssetsModule::sync(const BundleSpec& spec) const {
  return sync_bundle(bundle_env(), spec);
}

ImageResponse AssetsModule::serve_image(std::string_view request_path) const {
  const ImageSources sources{catalog_.get(), local_badges_dir_, badges_cache_dir_};
  return serve_item_image(&sources, request_path);
}

void AssetsModule::add_start_steps(StartSteps& steps) {
  auto service = [this] { return DataService{nullptr, api_base_url_ ? api_base_url_() : std::string(), hold_}; };
  // A sync that fails (the service cannot be reached at start, say) is tried again with
  // growing pauses, so the pictures arrive in the same run once the service answers. Once
  // a wipe holds the writes, no try starts and the retries end.
  if (!local_badges_dir_) {
    steps.push_back(StartStep::of("sync_badges", [this, service] {
      runtime_.spawn(retry_blocking(
          runtime_,
          [this, service] {
            const auto pass = hold_->enter();
            return !pass || !sync_badges(*log_, service(), badges_cache_dir_).error || hold_->held();
          },
          retry_));
    }));
  }
  steps.push_back(StartStep::of("init_and_sync_item_catalog", [this, service] {
    runtime_.spawn(retry_blocking(
        runtime_,
        [this, service] {
          const auto pass = hold_->enter();
          if (!pass) return true;
          ItemCatalogEnv env{*catalog_,        *log_,         events_,
                             service(),        app_data_dir_, find_local_asset_dir(executable_, "items"),
                             extract_options()};
          return !init_and_sync_item_catalog(env).error || hold_->held();
        },
        retry_));
  }));
}

void AssetsModule::register_commands(CommandRegistry& registry) {
  // How many item pictures are present, out of the catalog's items, and whether the image
  // run is still under way.
  registry.add({"get_asset_status", CommandKind::Sync, {AppWindow::Dashboard}}, [this]() -> CommandResult {
    const AssetStatus status = catalog_->status();
    Json out = Json::object();
    out["cached"] = static_cast<std::uint64_t>(status.cached);
    out["syncing"] = status.syncing;
    out["totalItems"] = static_cast<std::uint64_t>(status.total_items);
    return out;
  });

  // The dashboard's start flow calls it before it starts the overlay. Network and zip
  // work run on the blocking pool; a call that waits for another sync of the same bundle
  // waits on the runtime.
  registry.add_task(
      {"ensure_bundles_current", CommandKind::Async, {AppWindow::Dashboard}}, [this]() -> Task<CommandResult> {
        co_return co_await ensure_bundles_current_async(runtime_, bundle_env(), app_data_dir_, models_dir_);
      });
}

WrittenPaths AssetsModule::written_paths() const {
  const auto versioned = [](const std::filesystem::path& dir) { return version_file_path(dir); };
  const auto backend = backend_bundle_spec(app_data_dir_).dir;
  // A sync stopped half-way (by a wipe, say) may leave the folders its swap goes through.
  const auto swap_folders = [&versioned](const std::filesystem::path& dir) {
    auto fresh = versioned(dir), previous = versioned(dir);  // "<dir>.version" beside it
    return std::pair{WrittenPath{fresh.replace_extension(".new")}, WrittenPath{previous.replace_extension(".old")}};
  };
  const auto [backend_new, backend_old] = swap_folders(backend);
  const auto [models_new, models_old] = swap_folders(models_dir_);
  return {{backend},
          {versioned(backend)},
          backend_new,
          backend_old,
          {models_dir_},
          {versioned(models_dir_)},
          models_new,
          models_old,
          {app_data_dir_ / "assets"},
          // A half-downloaded bundle may be left here by a sync that was cut off.
          {cache_dir_ / kBundleStagingFolder}};
}

}  // namespace vesko
