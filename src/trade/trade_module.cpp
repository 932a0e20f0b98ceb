/*
 * Builds the trade side of the application and exposes it as window commands. The constructor
 * creates the store and sync state first, then links them with the engine handle, settings and
 * folders in one control record, on which the overlay helpers and commands work. The command
 * lambdas capture `this`, so the module must stay at its address for as long as a command can be
 * called. Dashboard commands run the overlay and open folders; overlay commands reach the engine
 * or adjust the window.
 */
#include "trade/trade_module.h"

#include "common/fs.h"
#include "common/time.h"
#include "trade/overlay_placement.h"

namespace vesko {
namespace {

constexpr WindowSet kDashboard{AppWindow::Dashboard};
constexpr WindowSet kOverlay{AppWindow::Overlay};

// The three argument types here share one shape: `read` either fills the whole value or hands the
// reader's error on, so a handler sees no half-read input.
struct EngineCommandArgs {
  Json cmd;
  static ArgResult<EngineCommandArgs> read(const ArgReader& in) {
    auto cmd = in.json("cmd");
    if (!cmd) return std::unexpected(cmd.error());
    return EngineCommandArgs{std::move(*cmd)};
  }
};

struct RectArgs {
  RobloxRect rect;
  static ArgResult<RectArgs> read(const ArgReader& in) {
    auto rect = read_roblox_rect(in, "rect");
    if (!rect) return std::unexpected(rect.error());
    return RectArgs{*rect};
  }
};

struct ClickThroughArgs {
  bool enabled = false;
  static ArgResult<ClickThroughArgs> read(const ArgReader& in) {
    auto enabled = in.boolean("enabled");
    if (!enabled) return std::unexpected(enabled.error());
    return ClickThroughArgs{*enabled};
  }
};

}  // namespace

TradeModule::TradeModule(TradeFolders folders, SettingsModule& settings, std::shared_ptr<AppLog> log,
                         platform::WindowHost& windows, platform::Opener* opener, BackendServices services)
    : windows_(windows), opener_(opener), sync_(std::make_shared<SyncState>()) {
  const auto trade_db = folders.app_data_dir / "trade-history.db";
  trades_ = std::make_shared<TradeStore>(trade_db);
  // The store only remembers its path so far. Checking after its first operation would be too
  // late, because opening the connection creates the file.
  trade_db_missing_ = !path_exists(trade_db);

  control_.backend = std::make_shared<BackendHandle>();
  control_.settings = settings.store();
  // Moved only here, after the database path above was built from it.
  control_.folders = std::move(folders);
  control_.engine = EngineLinks{trades_, sync_->upload_notify, std::move(log)};
  if (services.spawner) control_.backend->set_services(std::move(services));

  // The callback owns a share of the sync state and does not touch the module, so it does not
  // depend on the module's lifetime.
  settings.on_changed([sync = sync_](const std::string&) { sync->stamp_settings_changed(now_unix_ms()); });
}

void TradeModule::tray_toggle() { tray_toggle_overlay(control_, windows_); }

void TradeModule::register_commands(CommandRegistry& registry) {
  // The dashboard's start flow; both answer after the overlay's window work (and toggle's
  // event) ran on the main thread.
  registry.add_task({"toggle_overlay", CommandKind::Async, kDashboard}, [this]() -> Task<CommandResult> {
    auto running = co_await toggle_overlay(control_, windows_);
    if (!running) co_return std::unexpected(running.error());
    co_return Json(*running);
  });
  registry.add_task({"start_overlay", CommandKind::Async, kDashboard}, [this]() -> Task<CommandResult> {
    auto started = co_await start_overlay(control_, windows_);
    if (!started) co_return std::unexpected(started.error());
    co_return Json(nullptr);
  });
  registry.add({"stop_overlay", CommandKind::Async, kDashboard}, [this]() -> CommandResult {
    stop_overlay(control_, windows_);
    return Json(nullptr);
  });
  registry.add({"get_overlay_status", CommandKind::Sync, kDashboard}, [this]() -> CommandResult {
    // One reading feeds three keys, so they agree within an answer.
    const bool running = overlay_running(control_);
    Json status = Json::object();
    status["mode"] = nullptr;
    status["overlay"] = running;
    status["overlayRunning"] = running;
    status["roblox"] = false;
    status["running"] = running;
    status["tradeCount"] = 0;
    status["uptime"] = 0;
    return status;
  });

  // The overlay page's own calls.
  registry.add<EngineCommandArgs>({"backend_command", CommandKind::Sync, kOverlay},
                                  [this](const EngineCommandArgs& a) { return backend_command(control_, a.cmd); });
  registry.add<RectArgs>({"update_roblox_rect", CommandKind::Sync, kOverlay},
                         [this](const RectArgs& a) -> CommandResult {
                           place_overlay(windows_, a.rect);
                           return Json(nullptr);
                         });
  // The calling window is read before the keyed input.
  registry.add({"set_click_through", CommandKind::Sync, kOverlay}, [this](const CommandCall& call) -> CommandResult {
    // A vanished window is thus reported even when `enabled` is also missing or malformed.
    if (!windows_.exists(call.window)) return std::unexpected(no_window_error(call.name()));
    auto a = ClickThroughArgs::read(call.reader());
    if (!a) return std::unexpected(a.error());
    auto done = set_click_through(windows_, call.window, a->enabled);
    if (!done) return std::unexpected(done.error());
    return Json(nullptr);
  });

  // The engine's debug captures folder in the system's file manager.
  auto open_captures = [this]() -> CommandResult {
    // Checked at call time, since a null opener is allowed and the commands are registered
    // regardless.
    if (!opener_) return std::unexpected("no folder opener on this system");
    auto opened = opener_->open(control_.folders.debug_captures_dir.string());
    if (!opened) return std::unexpected(opened.error());
    return Json(nullptr);
  };
  registry.add({"open_captures_folder", CommandKind::Sync, kDashboard}, open_captures);
  registry.add({"open_test_captures_folder", CommandKind::Sync, kDashboard}, open_captures);
}

WrittenPaths TradeModule::written_paths() const {
  const auto db = trades_->path();
  auto wal = db, shm = db;
  // SQLite names its side files by appending to the full database name, so `+=` is needed: it
  // gives trade-history.db-wal, where `/=` would name a child of the database.
  wal += "-wal";
  shm += "-shm";
  return {{db, false}, {wal, false}, {shm, false}, {control_.folders.live_values_path.parent_path(), false}};
}

}  // namespace vesko
