// Starting, stopping and toggling the overlay: the engine through the engine handle and
// the window "overlay" through the window host. The overlay commands and the tray call
// these; they hold no state of their own (the engine handle's running flag is the state).
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "common/runtime.h"
#include "platform/event_sink.h"
#include "platform/window_host.h"
#include "settings/settings.h"
#include "trade/backend.h"

namespace vesko {

inline constexpr const char* kOverlayLabel = "overlay";

// The folders of the trade link, fixed at set-up.
struct TradeFolders {
  std::filesystem::path app_data_dir;
  std::filesystem::path models_dir;          // <A>/models
  std::filesystem::path live_values_path;    // <T>/live_values.json
  std::filesystem::path debug_captures_dir;  // <T>/debug_captures
};

// What the overlay's start, stop and toggle use.
struct OverlayControl {
  std::shared_ptr<BackendHandle> backend;
  std::shared_ptr<SettingsStore> settings;  // may be null: the defaults apply
  TradeFolders folders;
  EngineLinks engine;
};

// The launch configuration from the settings `captureInterval` (any JSON number, else
// 0.25) and `captureWindow` (only the boolean true adds the debug folder, and only when
// `allow_debug`). The models folder is `models_dir` as it is, or through find_models_dir
// when `search_models`.
BackendLaunchConfig overlay_launch_config(const OverlayControl& control, bool search_models, bool allow_debug);

// toggle_overlay: stops a running engine and hides the overlay, or starts it and shows and
// focuses the overlay; logs the outcome and sends "status-changed" {"running"}. Answers
// the new running state once the window work and the event are done on the main thread,
// so the answer never overtakes them. Runs on the runtime.
Task<std::expected<bool, std::string>> toggle_overlay(const OverlayControl& control, platform::WindowHost& windows);

// start_overlay: answers null (success) or an error text once the overlay is shown; no event.
Task<std::expected<void, std::string>> start_overlay(const OverlayControl& control, platform::WindowHost& windows);

// Runs `fn` on the main thread and resumes the caller on its own executor afterwards.
Task<void> run_on_main(platform::WindowHost& windows, std::function<void()> fn);

// stop_overlay: stops the engine (whether or not it runs) and hides the overlay.
void stop_overlay(const OverlayControl& control, platform::WindowHost& windows);

// The tray's "Toggle Overlay": starts or stops the engine only (the window is left alone),
// sends "status-changed"; reports nothing. Runs on the main thread.
void tray_toggle_overlay(const OverlayControl& control, platform::EventSink& events);

// Whether the engine runs (get_overlay_status).
bool overlay_running(const OverlayControl& control);

// backend_command {cmd}: queues `cmd` for the engine pipe when a connection exists (drops
// it otherwise). Answers null, or "channel closed" when the connection has ended.
std::expected<Json, std::string> backend_command(const OverlayControl& control, const Json& cmd);

}  // namespace vesko
