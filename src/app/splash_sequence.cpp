/*
 * Leads the start-up from the first splash text to the visible dashboard, and separately sends the
 * overlay its settings. Events go out from the calling thread, while the window changes are posted
 * to the main thread as one piece of work. Failed sends are dropped and failed syncs become log
 * warnings, so neither keeps the dashboard from opening.
 */
#include "app/splash_sequence.h"

#include <system_error>
#include <thread>

namespace vesko {
namespace {

void wait(const SleepFn& sleep, std::chrono::milliseconds d) {
  if (sleep)
    sleep(d);
  else
    std::this_thread::sleep_for(d);
}

void emit(platform::EventSink& events, std::string_view name, const Json& payload) {
  try {
    events.emit_all(name, payload);
  } catch (...) {
  }
}

void sync_step(const SplashDeps& deps, const BundleSpec& spec) {
  // Starts out as an error, so an empty sync function ends in the same warning as a failed sync.
  std::expected<BundleSyncOutcome, std::string> r = std::unexpected(std::string("no bundle sync configured"));
  try {
    if (deps.sync) r = deps.sync(spec);
  } catch (const std::exception& e) {
    // The text is copied because the exception is gone once the handler ends.
    r = std::unexpected(std::string(e.what()));
  }
  if (r) {
    deps.log.info("assets", spec.name + " sync ok (updated=" + (r->updated ? "true" : "false") +
                                ", version=" + format_optional_version(r->version) + ")");
  } else {
    deps.log.warn("assets", spec.name + " sync failed: " + r.error() + " (falling back to cache/dev)");
  }
}

}  // namespace

void emit_splash_status(platform::EventSink& events, std::string_view text) {
  emit(events, "splash-status", Json(std::string(text)));
}

void splash_bootstrap(const SplashDeps& deps, const std::filesystem::path& app_data_dir,
                      const std::filesystem::path& models_dir) {
  using std::chrono::milliseconds;
  emit_splash_status(deps.windows, "Loading components\xE2\x80\xA6");
  // This wait and the later ones of 300 and 500 ms add up to the 1.2 s minimum; the syncs come on
  // top.
  wait(deps.sleep, milliseconds(400));
  std::error_code ec;
  // The error_code overload reports a failure without throwing, and the sequence goes on
  // regardless.
  std::filesystem::create_directories(app_data_dir / "native-backend", ec);
  emit_splash_status(deps.windows, "Syncing backend\xE2\x80\xA6");
  sync_step(deps, backend_bundle_spec(app_data_dir));
  emit_splash_status(deps.windows, "Syncing models\xE2\x80\xA6");
  sync_step(deps, models_bundle_spec(models_dir));
  emit_splash_status(deps.windows, "Opening dashboard\xE2\x80\xA6");
  wait(deps.sleep, milliseconds(300));
  emit(deps.windows, "splash-fade-out", Json(nullptr));
  // Gives the splash page time to fade before its window is closed.
  wait(deps.sleep, milliseconds(500));
  platform::WindowHost& windows = deps.windows;
  // Captures the window host alone, not `deps`, which may be gone when the posted work runs. The
  // host must still exist then.
  windows.post_to_main([&windows] {
    // The dashboard is shown before the splash closes, so the screen is not left empty between
    // them. Without a dashboard window the splash is closed all the same.
    if (windows.exists("dashboard")) {
      windows.show("dashboard");
      windows.focus("dashboard");
    }
    if (windows.exists("splash")) windows.close("splash");
  });
}

void push_overlay_settings(platform::EventSink& events, const SettingsStore& settings, const SleepFn& sleep) {
  wait(sleep, std::chrono::milliseconds(200));
  // Each value is read just before its event is sent, so a change made during the wait is
  // included.
  for (std::string_view key : kOverlaySettingKeys)
    emit(events, "setting-changed", Json{{"key", std::string(key)}, {"value", settings.get(key)}});
}

}  // namespace vesko
