/*
 * Guards the command table that the pages depend on, both its contents and its lookup. One test
 * prints the table as text and compares it with a golden list, another checks its totals and that
 * names are unique, and the last looks up each name and some near misses. Adding or removing a
 * command means updating both the golden text and the totals.
 */
#include "commands/command_table.h"

#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace vesko::commands {
namespace {

// The command table as the pages rely on it: name, S/A, state flag. Any drift in a
// name, its thread or its state flag changes this text.
constexpr const char* kGolden = R"(get_platform S -
get_app_version S -
get_app_info S -
get_settings S state
set_setting S state
win_minimize S -
win_maximize S -
win_close S -
zoom_dashboard S -
set_click_through S -
update_roblox_rect S state
get_overlay_status S state
check_roblox_running S -
launch_pettora S -
get_logs S state
copy_logs S -
clear_logs S -
wipe_user_data S state
get_errors S -
get_screenshot S -
get_capture_folders S -
list_test_captures S -
get_test_capture_crops S -
get_test_capture_thumbnail S -
process_test_capture S -
save_raw_capture S -
open_captures_folder S state
open_test_captures_folder S state
get_update_info S -
backend_command S state
values_get_item S state
values_get_item_history S state
values_get_item_history_multi S state
get_value_source S state
values_get_status S state
values_get_items S state
values_get_changes S state
values_get_item_changes S state
values_get_fetch_log S state
values_get_history_sources S state
values_has_shared_history S state
values_search S state
get_trade_history S state
sync_dismiss_settings_restore S state
sync_backfill_status S state
get_asset_status S state
auth_get_stored_credentials S state
auth_roblox_login S -
start_overlay A state
stop_overlay A state
toggle_overlay A state
ensure_bundles_current A state
trigger_update_check A -
install_update A -
velopack_check A -
velopack_update A -
values_refresh A state
clear_trade_history A state
sync_peek_server_settings A state
sync_apply_settings_restore A state
sync_pull_trades_now A state
auth_get_roblox_avatar A -
)";

TEST(CommandTable, MatchesTheGoldenList) {
  std::ostringstream out;
  for (const auto& row : command_table()) {
    // A synchronous row that needs state prints as "get_settings S state". Rows are printed in
    // table order, so merely moving one also fails the comparison.
    out << row.name << ' ' << (row.kind == CommandKind::Sync ? 'S' : 'A') << ' '
        << (row.needs_state ? "state" : "-") << '\n';
  }
  EXPECT_EQ(out.str(), kGolden);
}

TEST(CommandTable, HasSixtyTwoUniqueNamesFortyEightSynchronous) {
  std::set<std::string_view> names;
  int sync = 0;
  for (const auto& row : command_table()) {
    names.insert(row.name);
    if (row.kind == CommandKind::Sync) ++sync;
  }
  EXPECT_EQ(command_table().size(), 62u);
  // The set drops duplicates, so a repeated name would leave it smaller than the table's 62 rows.
  // With 48 synchronous rows, 14 are left as asynchronous.
  EXPECT_EQ(names.size(), 62u);
  EXPECT_EQ(sync, 48);
}

TEST(CommandTable, LookupIsExactAndCaseSensitive) {
  for (const auto& row : command_table()) {
    const CommandSpec* found = find_command(row.name);
    // Stops the test on a null result, because the next check dereferences it.
    ASSERT_NE(found, nullptr) << row.name;
    EXPECT_EQ(found->name, row.name);
  }
  // Wrong case, a space at either end, a missing last letter and the empty name must each give
  // null, so lookup neither trims, folds case nor matches prefixes.
  for (const char* near : {"Get_platform", "GET_PLATFORM", "get_platform ", " get_platform", "get_platfor", ""}) {
    EXPECT_EQ(find_command(near), nullptr) << '"' << near << '"';
  }
}

}  // namespace
}  // namespace vesko::commands
