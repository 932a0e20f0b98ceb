// Starting, stopping and toggling the overlay: the engine through the engine handle and
// the window "overlay" through the window host. The command adapters and the tray call
// these; they hold no state of their own (the engine handle's running flag is the state).
#pragma once

#include <expected>
#include <string>

#include "platform/event_sink.h"
#include "platform/window_host.h"
#include "trade/backend.h"

namespace vesko {

class AppHandle;
struct AppState;

inline constexpr const char* kOverlayLabel = "overlay";

// The launch configuration from the settings `captureInterval` (any JSON number, else
// 0.25) and `captureWindow` (only the boolean true adds the debug folder, and only when
// `allow_debug`). The models folder is `models_dir` as it is, or through find_models_dir
// when `search_models`.
BackendLaunchConfig overlay_launch_config(const AppHandle& app, const AppState& state, bool search_models,
                                          bool allow_debug);

// toggle_overlay: stops a running engine and hides the overlay, or starts it and shows and
// focuses the overlay; logs the outcome and sends "status-changed" {"running"}. Answers
// the new running state. Runs on a worker: the window calls are posted to the main thread.
std::expected<bool, std::string> toggle_overlay(const AppHandle& app, platform::WindowHost& windows);

// start_overlay: answers null (success) or an error text; shows the overlay; no event.
std::expected<void, std::string> start_overlay(const AppHandle& app, platform::WindowHost& windows);

// stop_overlay: stops the engine (whether or not it runs) and hides the overlay.
void stop_overlay(const AppHandle& app, platform::WindowHost& windows);

// The tray's "Toggle Overlay": starts or stops the engine only (the window is left alone),
// sends "status-changed"; reports nothing. Runs on the main thread.
void tray_toggle_overlay(const AppHandle& app, platform::EventSink& events);

// Whether the engine runs (get_overlay_status).
bool overlay_running(const AppHandle& app);

}  // namespace vesko
