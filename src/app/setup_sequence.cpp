#include "app/setup_sequence.h"

#include "app/overlay_placement.h"

namespace vesko {
namespace {

void run(const std::function<void()>& step) {
  if (step) step();
}

}  // namespace

std::vector<std::string> auth_urls_in_args(const std::vector<std::string>& args) {
  const std::string prefix = std::string(kAuthScheme) + "://";
  std::vector<std::string> urls;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with(prefix)) urls.push_back(args[i]);
  }
  return urls;
}

bool has_dev_switch(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--dev" || a == "--devtools") return true;
  }
  return false;
}

std::expected<void, SetupError> run_setup_sequence(const SetupInputs& inputs, const SetupSteps& steps) {
  platform::WindowHost* windows = inputs.windows;

  run(steps.start_settings_backup_loop);
  run(steps.start_trade_upload_loop);
  run(steps.start_sync_startup_task);

  if (windows) windows->emit_all(kAppReadyEvent, Json(nullptr));

  if (!inputs.has_local_badges_dir) run(steps.start_badge_sync);

  run(steps.prepare_history_databases);
  run(steps.load_cached_sources);
  run(steps.start_values_poller);
  run(steps.start_item_catalog_sync);
  run(steps.register_auth_scheme);

  if (steps.handle_auth_callback) {
    for (const auto& url : auth_urls_in_args(inputs.args)) steps.handle_auth_callback(url);
  }
  run(steps.subscribe_deep_links);
  run(steps.start_update_check_loop);

  if (!windows || !windows->exists(kOverlayWindow)) {
    return std::unexpected(SetupError{true, "overlay window must exist"});
  }
  (void)windows->set_ignore_cursor_events(kOverlayWindow, true);
  (void)windows->set_always_on_top(kOverlayWindow, true);
  (void)windows->apply_overlay_styles(kOverlayWindow);

  if (steps.start_pointer_thread && !steps.start_pointer_thread()) {
    return std::unexpected(SetupError{true, "failed to spawn thread"});
  }

  if (has_dev_switch(inputs.args)) (void)windows->set_ignore_cursor_events(kOverlayWindow, false);

  run(steps.start_settings_push);
  run(steps.start_splash_bootstrap);

  if (steps.build_tray) {
    if (auto built = steps.build_tray(); !built) return std::unexpected(SetupError{false, built.error()});
  }
  return {};
}

}  // namespace vesko
