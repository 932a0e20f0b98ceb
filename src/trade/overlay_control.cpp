/*
 * Drives the engine and its overlay window together for the commands, and the engine alone for the
 * tray. A start finds the executable, builds a launch configuration from settings and folders,
 * launches, and then touches the window, so a failed step leaves the window as it was. Both
 * coroutines wait for their main-thread window work through run_on_main, while stop_overlay posts
 * it and returns. The toggles choose their direction from the backend's running flag at the time
 * of the call.
 */
#include "trade/overlay_control.h"

#include "common/app_log.h"

namespace vesko {

namespace {

std::string outcome(const std::expected<void, std::string>& r) { return r ? "Ok(())" : "Err(" + r.error() + ")"; }

Json running_payload(bool running) { return Json{{"running", running}}; }

// Dereferences `c.backend`, so callers test it for null first.
std::optional<std::filesystem::path> find_engine(const OverlayControl& c) {
  return locate_backend_exe(backend_search_roots(*c.backend, c.folders.app_data_dir));
}

// Without services from the backend `exe` stays empty, and find_models_dir has just the configured
// folder to go by.
std::filesystem::path models_folder(const OverlayControl& c) {
  std::optional<std::filesystem::path> exe;
  if (auto svc = c.backend->services()) exe = svc->executable_path;
  return find_models_dir(c.folders.models_dir, exe);
}

}  // namespace

BackendLaunchConfig overlay_launch_config(const OverlayControl& c, bool search_models, bool allow_debug) {
  BackendLaunchConfig cfg;
  Json interval = c.settings ? c.settings->get("captureInterval") : Json();
  // An integer setting such as 1 becomes 1.0; a missing value or the text "1" gives 0.25.
  cfg.interval = interval.is_number() ? interval.get<double>() : 0.25;
  Json capture = c.settings ? c.settings->get("captureWindow") : Json();
  if (allow_debug && capture.is_boolean() && capture.get<bool>()) cfg.debug_dir = c.folders.debug_captures_dir;
  cfg.models_dir = search_models ? models_folder(c) : c.folders.models_dir;
  cfg.values_file = c.folders.live_values_path;
  return cfg;
}

Task<void> run_on_main(platform::WindowHost& windows, std::function<void()> fn) {
  auto ex = co_await asio::this_coro::executor;
  // The completion handler is move-only; holding it in a shared_ptr lets the posted closure be
  // copied. `windows` is captured by reference and must outlive the posted work.
  auto initiation = [&windows, ex, fn = std::move(fn)](auto handler) mutable {
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    windows.post_to_main([ex, shared, fn = std::move(fn)]() mutable {
      fn();
      // Posting back to `ex` keeps the rest of the coroutine off the main thread. The caller stays
      // suspended until `fn` has returned.
      asio::post(ex, [shared]() mutable { (*shared)(); });
    });
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiation), asio::use_awaitable);
}

Task<std::expected<bool, std::string>> toggle_overlay(const OverlayControl& c, platform::WindowHost& windows) {
  if (!c.backend) co_return std::unexpected(std::string("application state is not ready"));
  auto& backend = c.backend;

  if (backend->is_running()) {
    stop_backend(*backend);
    // Named, not a temporary: GCC 12 destroys closures made inside a co_await expression twice.
    std::function<void()> hide = [&windows] {
      if (windows.exists(kOverlayLabel)) (void)windows.hide(kOverlayLabel);
      // Sent after the hide attempt, and also when no overlay window exists.
      windows.emit_all("status-changed", running_payload(false));
    };
    co_await run_on_main(windows, std::move(hide));
    co_return false;
  }

  auto exe = find_engine(c);
  if (!exe) co_return std::unexpected(std::string("ZavazEdizez.exe not found"));
  auto cfg = overlay_launch_config(c, /*search_models=*/false, /*allow_debug=*/true);
  // A failed launch returns here, so neither the window nor the listeners learn of a start.
  if (auto r = launch_backend(backend, c.engine, *exe, cfg); !r) co_return std::unexpected(r.error());

  auto log = c.engine.log;
  std::function<void()> show = [&windows, log] {
    if (!windows.exists(kOverlayLabel)) {
      if (log) log->error("app", "overlay window handle missing");
    } else {
      const auto shown = windows.show_window(kOverlayLabel);
      const auto focused = windows.focus_window(kOverlayLabel);
      if (log) log->info("app", "overlay window show=" + outcome(shown) + " focus=" + outcome(focused));
    }
    windows.emit_all("status-changed", running_payload(true));
  };
  co_await run_on_main(windows, std::move(show));
  co_return true;
}

// Unlike toggle_overlay, this does not look at the running flag, searches for the models folder
// and shows the window without focusing it.
Task<std::expected<void, std::string>> start_overlay(const OverlayControl& c, platform::WindowHost& windows) {
  if (!c.backend) co_return std::unexpected(std::string("application state is not ready"));
  auto exe = find_engine(c);
  if (!exe) co_return std::unexpected(std::string("ZavazEdizez.exe not found \u2014 build the native backend first"));
  auto cfg = overlay_launch_config(c, /*search_models=*/true, /*allow_debug=*/true);
  if (auto r = launch_backend(c.backend, c.engine, *exe, cfg); !r) co_return std::unexpected(r.error());
  std::function<void()> show = [&windows] {
    if (windows.exists(kOverlayLabel)) (void)windows.show(kOverlayLabel);
  };
  co_await run_on_main(windows, std::move(show));
  co_return std::expected<void, std::string>{};
}

void stop_overlay(const OverlayControl& c, platform::WindowHost& windows) {
  if (c.backend) stop_backend(*c.backend);
  // The engine has been told to stop by now, but the hide is merely queued: callers can't count on
  // a hidden window when this returns.
  windows.post_to_main([&windows] {
    if (windows.exists(kOverlayLabel)) (void)windows.hide(kOverlayLabel);
  });
}

void tray_toggle_overlay(const OverlayControl& c, platform::EventSink& events) {
  if (!c.backend) return;
  if (c.backend->is_running()) {
    stop_backend(*c.backend);
    events.emit_all("status-changed", running_payload(false));
    return;
  }
  auto exe = find_engine(c);
  if (!exe) return;
  // Debug captures stay off for a tray start even when `captureWindow` is true.
  auto cfg = overlay_launch_config(c, /*search_models=*/true, /*allow_debug=*/false);
  if (launch_backend(c.backend, c.engine, *exe, cfg)) events.emit_all("status-changed", running_payload(true));
}

bool overlay_running(const OverlayControl& c) { return c.backend && c.backend->is_running(); }

std::expected<Json, std::string> backend_command(const OverlayControl& c, const Json& cmd) {
  // Without a backend the answer is the same null as for a command that was accepted.
  if (!c.backend) return Json(nullptr);
  if (auto r = c.backend->send_command(cmd); !r) return std::unexpected(r.error());
  return Json(nullptr);
}

}  // namespace vesko
