// The second half of the set-up step: right after the application state is registered,
// on the main thread, it starts the background work and prepares the windows in one
// fixed order. Steps that belong to other subsystems are named places below; each is
// filled in by the code that owns it, and an empty one is skipped.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_host.h"

namespace vesko {

inline constexpr std::string_view kAppReadyEvent = "app-ready";
inline constexpr std::string_view kAuthScheme = "vesko-auth";

struct SetupSteps {
  // 1. Sync tasks, in this order.
  std::function<void()> start_settings_backup_loop;
  std::function<void()> start_trade_upload_loop;
  std::function<void()> start_sync_startup_task;
  // 2. "app-ready" to every window (built here).
  // 3. Badge bundle sync; started only when no local badge folder exists.
  std::function<void()> start_badge_sync;
  // 4. The "manifest-cache" folder and the shared value-history database.
  std::function<void()> prepare_history_databases;
  // 5. The value sources from their cached manifests.
  std::function<void()> load_cached_sources;
  // 6. The value poller, then the item image catalog task.
  std::function<void()> start_values_poller;
  std::function<void()> start_item_catalog_sync;
  // 7. Registration of the sign-in URL scheme for the current user; failures ignored.
  std::function<void()> register_auth_scheme;
  // 8. Called for each start argument that begins with "vesko-auth://", in order.
  std::function<void(const std::string& url)> handle_auth_callback;
  // 9. Subscribes the sign-in callback to URLs opened while the system runs.
  std::function<void()> subscribe_deep_links;
  // 10. The update check loop.
  std::function<void()> start_update_check_loop;
  // 11. The overlay window: click-through, always on top, overlay styles (built here).
  // 12. The pointer thread; false when the thread cannot be created.
  std::function<bool()> start_pointer_thread;
  // 13. "--dev" / "--devtools" make the overlay accept pointer input (built here).
  // 14. The settings push, then the splash sequence.
  std::function<void()> start_settings_push;
  std::function<void()> start_splash_bootstrap;
  // 15. The tray icon and its menu; an error is the set-up step's error.
  std::function<std::expected<void, std::string>()> build_tray;
};

struct SetupInputs {
  platform::WindowHost* windows = nullptr;
  // The command line, the program path first.
  std::vector<std::string> args;
  // A local badge folder exists near the executable (then the badge sync is not started).
  bool has_local_badges_dir = false;
};

struct SetupError {
  // True for a broken invariant: the caller ends the process with `message`.
  // False: the set-up step's error, handed back to the shell.
  bool fatal = false;
  std::string message;
};

// Runs steps 1 to 16 in order. Ends early only with "overlay window must exist",
// "failed to spawn thread" (both fatal) or the tray's error.
std::expected<void, SetupError> run_setup_sequence(const SetupInputs& inputs, const SetupSteps& steps);

// The start arguments (program path skipped) that are sign-in URLs, in order; the
// scheme prefix is compared exactly and case-sensitively.
std::vector<std::string> auth_urls_in_args(const std::vector<std::string>& args);

// Whether "--dev" or "--devtools" appears (exactly) anywhere on the command line.
bool has_dev_switch(const std::vector<std::string>& args);

}  // namespace vesko
