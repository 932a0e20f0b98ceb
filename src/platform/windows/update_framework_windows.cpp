/*
 * Reports a pending first run once and otherwise lets start-up continue; asking for an update
 * manager yields an error.
 */
#include "platform/windows/update_framework_windows.h"

namespace vesko::platform {

UpdateFramework::HookOutcome WindowsUpdateFramework::run_startup_hooks(
    const std::vector<std::string>& /*args*/, const std::function<void(const std::string&)>& on_first_run) {
  if (first_run_version_ && !first_run_reported_ && on_first_run) {
    // Set before the call, so running the hooks again from the callback reports nothing twice.
    first_run_reported_ = true;
    on_first_run(*first_run_version_);
  }
  return HookOutcome::Continue;
}

std::expected<std::unique_ptr<UpdateManager>, std::string> WindowsUpdateFramework::create_manager(
    const std::string&) {
  return std::unexpected(kNoUpdateFramework);
}

}  // namespace vesko::platform
