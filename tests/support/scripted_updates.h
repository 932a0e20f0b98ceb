// The updates module's services over the scripted update framework and the fake
// installer launcher, for programs that drive the updater window themselves: the running
// version is 3.7.28 and no vendor is reachable (only the scripted framework offers
// releases).
#pragma once

#include <string>

#include "common/runtime.h"
#include "platform/window_host.h"
#include "support/fake_update_framework.h"
#include "updates/updates_module.h"

namespace vesko::test {

inline updates::UpdatesServices scripted_updates_services(Runtime& runtime, platform::WindowHost& windows,
                                                          ScriptedUpdateFramework& framework,
                                                          FakeInstallerLauncher& launcher) {
  updates::UpdatesServices services;
  services.runtime = &runtime;
  services.windows = &windows;
  services.framework = &framework;
  services.launcher = &launcher;
  services.running_version = "3.7.28";
  services.api_base_url = [] { return std::string("http://127.0.0.1:1"); };
  return services;
}

}  // namespace vesko::test
