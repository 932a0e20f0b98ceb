#include "platform/windows/update_framework_windows.h"

namespace vesko::platform {

UpdateFramework::HookOutcome WindowsUpdateFramework::run_startup_hooks(
    const std::vector<std::string>& /*args*/, const std::function<void(const std::string&)>& on_first_run) {
  if (first_run_version_ && !first_run_reported_ && on_first_run) {
    first_run_reported_ = true;
    on_first_run(*first_run_version_);
  }
  return HookOutcome::Continue;
}

std::expected<std::optional<UpdateRelease>, std::string> WindowsUpdateFramework::check(const std::string&) {
  return std::unexpected(kNoUpdateFramework);
}

std::expected<void, std::string> WindowsUpdateFramework::download(const UpdateRelease&,
                                                                  const std::function<void(int)>&) {
  return std::unexpected(kNoUpdateFramework);
}

std::expected<void, std::string> WindowsUpdateFramework::apply_and_restart(const UpdateRelease&) {
  return std::unexpected(kNoUpdateFramework);
}

std::expected<std::unique_ptr<UpdateFramework>, std::string> create_update_manager() {
  return std::unexpected(kNoUpdateFramework);
}

}  // namespace vesko::platform
