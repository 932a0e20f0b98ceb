// The trade link: the engine process handle, the overlay window's placement and
// click-through, the local trade store and the sync state, with the overlay and engine
// commands.
#pragma once

#include <memory>

#include "common/app_log.h"
#include "common/command_registry.h"
#include "common/data_wipe.h"
#include "platform/desktop.h"
#include "platform/window_host.h"
#include "settings/settings_module.h"
#include "trade/backend.h"
#include "trade/overlay_control.h"
#include "trade/sync_state.h"
#include "trade/trade_store.h"

namespace vesko {

class TradeModule {
 public:
  // The trade database "<A>/trade-history.db" is neither opened nor created here. A
  // settings change is stamped into the sync state. `services` are the engine's platform
  // services (without a spawner the engine cannot start). `windows` and `opener` (may be
  // null) must outlive the module.
  TradeModule(TradeFolders folders, SettingsModule& settings, std::shared_ptr<AppLog> log,
              platform::WindowHost& windows, platform::Opener* opener, BackendServices services);

  const std::shared_ptr<BackendHandle>& backend() const { return control_.backend; }
  const std::shared_ptr<TradeStore>& trades() const { return trades_; }
  const std::shared_ptr<SyncState>& sync() const { return sync_; }
  const TradeFolders& folders() const { return control_.folders; }
  const OverlayControl& control() const { return control_; }
  // trade-history.db did not exist when the module was built.
  bool trade_db_missing() const { return trade_db_missing_; }

  // The tray's "Toggle Overlay" (main thread).
  void tray_toggle();

  // start_overlay, stop_overlay, toggle_overlay, backend_command, get_overlay_status,
  // update_roblox_rect, set_click_through, open_captures_folder, open_test_captures_folder.
  void register_commands(CommandRegistry& registry);
  // The trade history (the player's own record, kept by a wipe) and the engine's working
  // folder with its debug captures (kept: they are the user's to look at).
  WrittenPaths written_paths() const;

 private:
  platform::WindowHost& windows_;
  platform::Opener* opener_;
  std::shared_ptr<TradeStore> trades_;
  std::shared_ptr<SyncState> sync_;
  bool trade_db_missing_ = false;
  OverlayControl control_;
};

}  // namespace vesko
