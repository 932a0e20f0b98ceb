/*
 * Derives the application's folders and files from the data folder and the temporary folder, fills
 * one AppState with them and registers it as the last step, so a registered state is already
 * complete. Folders are created on a best-effort basis and a failure there does not end the
 * set-up. Errors come back for a missing data folder and for a refused registration.
 */
#include "app/setup.h"

#include "common/fs.h"

namespace vesko {

std::optional<std::filesystem::path> find_local_badges_dir(const std::optional<std::filesystem::path>& executable) {
  // A bare file name has no parent folder, so there is nowhere to begin the search.
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  std::filesystem::path d = executable->parent_path();
  // For /opt/app/bin/vesko the folders tried are /opt/app/bin, /opt/app, /opt and /, so the loop
  // ends after four rounds, well before the depth limit.
  for (int i = 0; i < kBadgeSearchDepth; ++i) {
    auto preferred = d / "VESKO" / "data" / "assets" / "badges";
    if (path_exists(preferred)) return preferred;
    auto plain = d / "data" / "assets" / "badges";
    if (path_exists(plain)) return plain;
    // The parent of a root is the root itself; without this test the same two lookups would repeat
    // until the limit. A relative path ends here when its parents run out.
    if (!d.has_parent_path() || d.parent_path() == d) break;  // the root is passed
    d = d.parent_path();
  }
  return std::nullopt;
}

std::expected<std::shared_ptr<AppState>, std::string> setup_app_state(AppHandle& handle, const Context& context,
                                                                      const platform::Paths& paths,
                                                                      const SecretProtectorFactory& make_protector) {
  // 1. The application data folder.
  auto app_data = paths.app_data_dir(context.identifier);
  if (!app_data) return std::unexpected("app_data_dir: " + app_data.error());
  const std::filesystem::path a = *app_data;
  create_dirs_best_effort(a);

  auto state = std::make_shared<AppState>();
  state->app_data_dir = a;

  // 2. The working folder inside the private temporary folder.
  auto temp = paths.private_temp_dir();
  const std::filesystem::path t = (temp ? *temp : a / "tmp") / "pettora-overlay";
  create_dirs_best_effort(t);
  state->debug_captures_dir = t / "debug_captures";
  create_dirs_best_effort(state->debug_captures_dir);
  state->live_values_path = t / "live_values.json";

  // 3.
  state->models_dir = a / "models";
  create_dirs_best_effort(state->models_dir);

  // 4. Nothing is written at load.
  state->settings = SettingsStore::load(a / "settings.json", make_protector ? make_protector(a) : nullptr, handle.log());

  // 5.-8.
  state->backend = std::make_shared<BackendHandle>();
  state->history = std::make_shared<HistoryDb>();
  // Shares the history object made just above, so that one has to exist first.
  state->value_sources = std::make_shared<ValueSources>(a, state->history);
  state->asset_catalog = std::make_shared<AssetCatalog>();

  // 9.-10.
  state->badges_cache_dir = a / "assets" / "badges";
  create_dirs_best_effort(state->badges_cache_dir);
  state->local_badges_dir = find_local_badges_dir(paths.executable_path());

  // 11. The trade database is neither opened nor created here.
  const auto trade_db = a / "trade-history.db";
  state->trades = std::make_shared<TradeStore>(trade_db);
  // A snapshot taken during set-up: the flag does not follow the file if it appears later.
  state->trade_db_missing = !path_exists(trade_db);

  // 12.-13.
  state->sync = std::make_shared<SyncState>();
  state->logs = handle.log();

  // 14.
  if (!handle.register_state(state)) return std::unexpected("the application state is already registered");
  return state;
}

}  // namespace vesko
