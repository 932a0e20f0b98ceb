#include "trade/overlay_control.h"

#include "app/app_state.h"

namespace vesko {

namespace {

std::string outcome(bool ok, const char* what) {
  return ok ? "Ok(())" : std::string("Err(") + what + " failed)";
}

Json running_payload(bool running) { return Json{{"running", running}}; }

}  // namespace

BackendLaunchConfig overlay_launch_config(const AppHandle& app, const AppState& state, bool search_models,
                                          bool allow_debug) {
  BackendLaunchConfig cfg;
  Json interval = state.settings ? state.settings->get("captureInterval") : Json();
  cfg.interval = interval.is_number() ? interval.get<double>() : 0.25;
  Json capture = state.settings ? state.settings->get("captureWindow") : Json();
  if (allow_debug && capture.is_boolean() && capture.get<bool>()) cfg.debug_dir = state.debug_captures_dir;
  cfg.models_dir = search_models ? find_models_dir(app, state.models_dir) : state.models_dir;
  cfg.values_file = state.live_values_path;
  return cfg;
}

std::expected<bool, std::string> toggle_overlay(const AppHandle& app, platform::WindowHost& windows) {
  auto state = app.state();
  if (!state || !state->backend) return std::unexpected(std::string("application state is not ready"));
  auto& backend = state->backend;

  if (backend->is_running()) {
    stop_backend(*backend);
    windows.post_to_main([&windows] {
      if (windows.exists(kOverlayLabel)) (void)windows.hide(kOverlayLabel);
      windows.emit_all("status-changed", running_payload(false));
    });
    return false;
  }

  auto exe = locate_backend_exe(app);
  if (!exe) return std::unexpected(std::string("ZavazEdizez.exe not found"));
  auto cfg = overlay_launch_config(app, *state, /*search_models=*/false, /*allow_debug=*/true);
  if (auto r = launch_backend(backend, app, *exe, cfg); !r) return std::unexpected(r.error());

  auto log = app.log();
  windows.post_to_main([&windows, log] {
    if (!windows.exists(kOverlayLabel)) {
      log->error("app", "overlay window handle missing");
    } else {
      bool shown = windows.show(kOverlayLabel);
      bool focused = windows.focus(kOverlayLabel);
      log->info("app", "overlay window show=" + outcome(shown, "show") + " focus=" + outcome(focused, "focus"));
    }
    windows.emit_all("status-changed", running_payload(true));
  });
  return true;
}

std::expected<void, std::string> start_overlay(const AppHandle& app, platform::WindowHost& windows) {
  auto state = app.state();
  if (!state || !state->backend) return std::unexpected(std::string("application state is not ready"));
  auto exe = locate_backend_exe(app);
  if (!exe) return std::unexpected(std::string("ZavazEdizez.exe not found \u2014 build the native backend first"));
  auto cfg = overlay_launch_config(app, *state, /*search_models=*/true, /*allow_debug=*/true);
  if (auto r = launch_backend(state->backend, app, *exe, cfg); !r) return std::unexpected(r.error());
  windows.post_to_main([&windows] {
    if (windows.exists(kOverlayLabel)) (void)windows.show(kOverlayLabel);
  });
  return {};
}

void stop_overlay(const AppHandle& app, platform::WindowHost& windows) {
  if (auto state = app.state(); state && state->backend) stop_backend(*state->backend);
  windows.post_to_main([&windows] {
    if (windows.exists(kOverlayLabel)) (void)windows.hide(kOverlayLabel);
  });
}

void tray_toggle_overlay(const AppHandle& app, platform::EventSink& events) {
  auto state = app.state();
  if (!state || !state->backend) return;
  if (state->backend->is_running()) {
    stop_backend(*state->backend);
    events.emit_all("status-changed", running_payload(false));
    return;
  }
  auto exe = locate_backend_exe(app);
  if (!exe) return;
  auto cfg = overlay_launch_config(app, *state, /*search_models=*/true, /*allow_debug=*/false);
  if (launch_backend(state->backend, app, *exe, cfg)) events.emit_all("status-changed", running_payload(true));
}

bool overlay_running(const AppHandle& app) {
  auto state = app.state();
  return state && state->backend && state->backend->is_running();
}

}  // namespace vesko
