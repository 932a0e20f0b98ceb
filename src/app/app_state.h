// The one application state of the process and the handle through which commands and
// tasks reach it. The state is built by the first half of the set-up step and registered
// once; its fields never change afterwards (only the parts' own contents do, each under
// its own lock).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "assets/asset_catalog.h"
#include "common/app_log.h"
#include "settings/settings.h"
#include "trade/backend.h"
#include "trade/sync_state.h"
#include "trade/trade_store.h"
#include "values/history_db.h"
#include "values/value_sources.h"

namespace vesko {

struct AppState {
  std::shared_ptr<SettingsStore> settings;
  std::shared_ptr<BackendHandle> backend;
  std::filesystem::path models_dir;
  std::filesystem::path live_values_path;
  std::filesystem::path debug_captures_dir;
  std::filesystem::path app_data_dir;
  std::shared_ptr<HistoryDb> history;
  std::shared_ptr<ValueSources> value_sources;
  std::shared_ptr<AssetCatalog> asset_catalog;
  std::filesystem::path badges_cache_dir;
  std::optional<std::filesystem::path> local_badges_dir;
  std::shared_ptr<TradeStore> trades;
  std::shared_ptr<SyncState> sync;
  std::shared_ptr<AppLog> logs;
  bool trade_db_missing = false;
};

// The application handle. One per process (tests make their own). It owns the app log
// from the start, so entries written before registration are sent to the pages (once an
// emitter is set) but not kept; registration switches keeping on.
class AppHandle {
 public:
  AppHandle() : log_(std::make_shared<AppLog>()) {}
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  // The registered state; null before registration. Callable from any thread.
  std::shared_ptr<AppState> state() const {
    std::lock_guard lk(mu_);
    return state_;
  }

  // Registers the state once. A second call changes nothing and returns false.
  bool register_state(std::shared_ptr<AppState> state) {
    {
      std::lock_guard lk(mu_);
      if (state_ || !state) return false;
      state_ = std::move(state);
    }
    log_->set_keeping(true);
    return true;
  }

  // The app log (the same object that AppState::logs holds once registered).
  const std::shared_ptr<AppLog>& log() const { return log_; }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<AppLog> log_;
};

// The app log entry point: stamps, keeps (once the state is registered) and emits
// "log-entry". Never fails for its caller.
inline void app_log(const AppHandle& handle, std::string_view source, std::string message,
                    std::string_view level) {
  handle.log()->write(source, std::move(message), level);
}

}  // namespace vesko
