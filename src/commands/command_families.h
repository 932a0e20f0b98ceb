// Each command family registers its bodies from its own file. Families that other
// modules provide are wired in make_default_registry (default_registry.cpp).
#pragma once

#include <string>
#include <vector>

#include "commands/command_dispatcher.h"
#include "common/app_log.h"

namespace vesko::commands {

// win_minimize, win_maximize, win_close, zoom_dashboard, set_click_through,
// update_roblox_rect.
void register_window_commands(CommandRegistry& registry);
// get_platform, get_app_version, get_app_info, get_settings, set_setting,
// get_overlay_status, check_roblox_running.
void register_info_commands(CommandRegistry& registry);
// The app log commands, the folder commands and the inactive capture commands.
void register_diagnostic_commands(CommandRegistry& registry);

// The value module's commands (value_commands.cpp; built when that module exists).
void register_value_commands(CommandRegistry& registry);
// The trade link's overlay and engine commands (trade_commands.cpp; built when that
// module exists).
void register_trade_commands(CommandRegistry& registry);

// ensure_bundles_current and get_asset_status (asset_commands.cpp; built when the bundle
// sync exists).
void register_asset_commands(CommandRegistry& registry);

// The app log as copy_logs puts it on the clipboard: one line per entry, oldest first,
// "<UTC time> [<level>] <source>: <message>".
std::string format_log_lines(const std::vector<LogEntry>& entries);

// The image name the game client runs under.
inline constexpr std::string_view kGameProcessName = "RobloxPlayerBeta.exe";
// The platform name the information commands answer.
#ifdef _WIN32
inline constexpr std::string_view kPlatformName = "win32";
#else
inline constexpr std::string_view kPlatformName = "linux";
#endif

}  // namespace vesko::commands
