// The setting "launchAtStartup" and the user's start-at-login entry: the entry is written
// or removed whenever the setting changes, and once at start-up so that the two agree
// (an entry left from an earlier setting, or removed by hand, is put right).
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "common/app_log.h"
#include "platform/autostart.h"
#include "settings/settings.h"

namespace vesko {

inline constexpr const char* kLaunchAtStartupKey = "launchAtStartup";

class LaunchAtStartup {
 public:
  // `autostart` may be null (no such entry on this system): apply() then does nothing.
  LaunchAtStartup(std::shared_ptr<SettingsStore> settings, Autostart* autostart, std::shared_ptr<AppLog> log);

  // Only the boolean true turns the entry on; absent, null or anything else removes it.
  bool wanted() const;
  // Writes or removes the entry to match the setting; a failure is also logged.
  std::expected<void, std::string> apply();

 private:
  std::shared_ptr<SettingsStore> settings_;
  Autostart* autostart_;
  std::shared_ptr<AppLog> log_;
};

}  // namespace vesko
