/*
 * Holds the compile-time list of page commands and the linear lookup over it. Each row pairs a
 * name with where its body runs and whether the application state must be registered first. Both
 * accessors hand out the same constant array, so a span or row pointer stays valid for the whole
 * run and can be read from several threads without a lock.
 */
#include "commands/command_table.h"

#include <array>

namespace vesko::commands {
namespace {

constexpr CommandKind S = CommandKind::Sync;
constexpr CommandKind A = CommandKind::Async;

// The size is written out: a 63rd row does not compile until 62 is raised, while a removed row
// would leave an empty-named Sync row at the end. The last column must stay true for bodies that
// use call.state unchecked, as get_settings does.
constexpr std::array<CommandSpec, 62> kTable{{
    // Window, information and diagnostic commands.
    {"get_platform", S, false},
    {"get_app_version", S, false},
    {"get_app_info", S, false},
    {"get_settings", S, true},
    {"set_setting", S, true},
    {"win_minimize", S, false},
    {"win_maximize", S, false},
    {"win_close", S, false},
    {"zoom_dashboard", S, false},
    {"set_click_through", S, false},
    {"update_roblox_rect", S, true},
    {"get_overlay_status", S, true},
    {"check_roblox_running", S, false},
    {"launch_pettora", S, false},
    {"get_logs", S, true},
    {"copy_logs", S, false},
    {"clear_logs", S, false},
    {"wipe_user_data", S, true},
    {"get_errors", S, false},
    {"get_screenshot", S, false},
    {"get_capture_folders", S, false},
    {"list_test_captures", S, false},
    {"get_test_capture_crops", S, false},
    {"get_test_capture_thumbnail", S, false},
    {"process_test_capture", S, false},
    {"save_raw_capture", S, false},
    {"open_captures_folder", S, true},
    {"open_test_captures_folder", S, true},
    // Updates.
    {"get_update_info", S, false},
    // Trade engine.
    {"backend_command", S, true},
    // Item values.
    {"values_get_item", S, true},
    {"values_get_item_history", S, true},
    {"values_get_item_history_multi", S, true},
    {"get_value_source", S, true},
    {"values_get_status", S, true},
    {"values_get_items", S, true},
    {"values_get_changes", S, true},
    {"values_get_item_changes", S, true},
    {"values_get_fetch_log", S, true},
    {"values_get_history_sources", S, true},
    {"values_has_shared_history", S, true},
    {"values_search", S, true},
    // Trade history and sync.
    {"get_trade_history", S, true},
    {"sync_dismiss_settings_restore", S, true},
    {"sync_backfill_status", S, true},
    // Assets.
    {"get_asset_status", S, true},
    // Sign-in.
    {"auth_get_stored_credentials", S, true},
    {"auth_roblox_login", S, false},
    // Asynchronous commands.
    {"start_overlay", A, true},
    {"stop_overlay", A, true},
    {"toggle_overlay", A, true},
    {"ensure_bundles_current", A, true},
    {"trigger_update_check", A, false},
    {"install_update", A, false},
    {"velopack_check", A, false},
    {"velopack_update", A, false},
    {"values_refresh", A, true},
    {"clear_trade_history", A, true},
    {"sync_peek_server_settings", A, true},
    {"sync_apply_settings_restore", A, true},
    {"sync_pull_trades_now", A, true},
    {"auth_get_roblox_avatar", A, false},
}};

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

// Walks the rows from the top, so if a name were entered twice the first row would win.
const CommandSpec* find_command(std::string_view name) {
  for (const auto& row : kTable) {
    // The loop variable must stay a reference: the address of a copy would dangle after the
    // return.
    if (row.name == name) return &row;
  }
  return nullptr;
}

}  // namespace vesko::commands
