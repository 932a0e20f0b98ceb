#include "platform/linux/update_framework_linux.h"

namespace vesko::platform {

UpdateFramework::HookOutcome LinuxUpdateFramework::run_startup_hooks(
    const std::vector<std::string>& /*args*/, const std::function<void(const std::string&)>& on_first_run) {
  // At most once per process.
  if (first_run_version_ && !first_run_reported_ && on_first_run) {
    first_run_reported_ = true;
    on_first_run(*first_run_version_);
  }
  return HookOutcome::Continue;
}

std::expected<std::unique_ptr<UpdateManager>, std::string> LinuxUpdateFramework::create_manager(const std::string&) {
  return std::unexpected(kNoSelfUpdateOnLinux);
}

}  // namespace vesko::platform
