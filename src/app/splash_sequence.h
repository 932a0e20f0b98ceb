// The start-up splash sequence and the one-time push of the overlay's settings. Plain
// code over the window host and the event sink: waits go through an injected sleep and
// the bundle syncs through an injected function, so tests run it in virtual time.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "assets/asset_sync.h"
#include "common/app_log.h"
#include "platform/window_host.h"
#include "settings/settings.h"

namespace vesko {

using SleepFn = std::function<void(std::chrono::milliseconds)>;
using BundleSyncFn = std::function<std::expected<BundleSyncOutcome, std::string>(const BundleSpec&)>;

struct SplashDeps {
  platform::WindowHost& windows;  // window steps (posted to the main thread) and events
  AppLog& log;
  SleepFn sleep;      // std::this_thread::sleep_for when empty
  BundleSyncFn sync;  // sync_bundle with the application's environment
};

// Sends `splash-status` with the text as its payload; a failure to send is ignored.
void emit_splash_status(platform::EventSink& events, std::string_view text);

// The steps: "Loading components…", the two bundle syncs (backend, then models) with
// their log lines, "Opening dashboard…", `splash-fade-out`, then the dashboard is shown
// and focused and the splash window closed. Never fails. Blocks for its waits and syncs
// (at least 1.2 s); run it on the blocking pool.
void splash_bootstrap(const SplashDeps& deps, const std::filesystem::path& app_data_dir,
                      const std::filesystem::path& models_dir);

// The eight settings the overlay page applies, in its order.
inline constexpr std::string_view kOverlaySettingKeys[] = {"overlayOpacity",   "showPill",     "showTradeQuality",
                                                           "defaultValueMode", "overlayTheme", "autoScroll",
                                                           "scrollOnRefresh",  "overlayLayout"};

// Waits 200 ms, then sends `setting-changed` {"key", "value"} for each of the eight keys.
void push_overlay_settings(platform::EventSink& events, const SettingsStore& settings, const SleepFn& sleep = {});

}  // namespace vesko
