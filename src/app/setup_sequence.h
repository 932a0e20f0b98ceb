// The second half of the set-up step: right after the modules are built, on the main
// thread, it starts the background work and prepares the windows in one fixed order.
// The order is data (kStartOrder); each module contributes its steps under those names
// and the shell's own steps are built here. A name nobody contributes is skipped.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/start_step.h"
#include "context/auth_scheme.h"
#include "platform/window_host.h"

namespace vesko {

inline constexpr std::string_view kAppReadyEvent = "app-ready";

// Every start step, in the order the set-up step runs them, with its owner.
inline constexpr std::array<std::string_view, 20> kStartOrder{
    "settings_backup_loop",        // sync
    "trade_upload_loop",           // sync
    "sync_startup_task",           // sync
    "app_ready",                   // shell: "app-ready" to every window
    "sync_badges",                 // assets, only without a local badge folder
    "prepare_history_databases",   // values
    "load_cached_sources",         // values
    "values_poller_task",          // values
    "init_and_sync_item_catalog",  // assets
    "register_auth_scheme",        // sign-in
    "handle_auth_callbacks",       // sign-in: each "vesko-auth://" start argument, in order
    "subscribe_deep_links",        // sign-in
    "sync_launch_at_startup",      // the start-at-login entry follows "launchAtStartup"
    "update_check_loop",           // updates
    "prepare_overlay_window",      // shell: click-through, always on top, overlay styles
    "cursor_forward_loop",         // shell: the pointer thread
    "dev_switches",                // shell: "--dev" / "--devtools"
    "push_overlay_settings",       // shell
    "splash_bootstrap",            // shell
    "build_tray",                  // shell
};

// Runs the steps in kStartOrder, whatever order they come in; ends at the first failure.
// A step whose name is not in kStartOrder, or a name given twice, is a programming error
// (std::logic_error, before any step runs).
StartResult run_start_steps(const StartSteps& steps);

// The shell's fixed steps: "app_ready", "prepare_overlay_window" (fatal "overlay window
// must exist" without the window) and "dev_switches". `windows` must outlive the run.
void add_shell_start_steps(StartSteps& steps, platform::WindowHost& windows, std::vector<std::string> args);

// The start arguments (program path skipped) that are sign-in URLs, in order; the
// scheme prefix is compared exactly and case-sensitively.
std::vector<std::string> auth_urls_in_args(const std::vector<std::string>& args);

// Whether "--dev" or "--devtools" appears (exactly) anywhere on the command line.
bool has_dev_switch(const std::vector<std::string>& args);

}  // namespace vesko
