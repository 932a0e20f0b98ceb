/*
 * Copies the stored setting into the user's start-at-login entry, reading it afresh on each
 * apply().
 */
#include "settings/launch_at_startup.h"

namespace vesko {

LaunchAtStartup::LaunchAtStartup(std::shared_ptr<SettingsStore> settings, Autostart* autostart,
                                 std::shared_ptr<AppLog> log)
    : settings_(std::move(settings)), autostart_(autostart), log_(std::move(log)) {}

bool LaunchAtStartup::wanted() const {
  if (!settings_) return false;
  const Json v = settings_->get(kLaunchAtStartupKey);
  // The type is tested before get<bool>(), so the text "true" counts as off.
  return v.is_boolean() && v.get<bool>();
}

std::expected<void, std::string> LaunchAtStartup::apply() {
  if (!autostart_) return {};
  const bool on = wanted();
  auto done = autostart_->set_enabled(on);
  // The log is optional; the error is returned either way.
  if (!done && log_)
    log_->warn("app",
               std::string(on ? "could not add" : "could not remove") + " the start-at-login entry: " + done.error());
  return done;
}

}  // namespace vesko
