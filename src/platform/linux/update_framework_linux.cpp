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

std::expected<std::optional<UpdateRelease>, std::string> LinuxUpdateFramework::check(const std::string&) {
  return std::unexpected("not installed through an update framework");
}

std::expected<void, std::string> LinuxUpdateFramework::download(const UpdateRelease&, const std::function<void(int)>&) {
  return std::unexpected("not installed through an update framework");
}

std::expected<void, std::string> LinuxUpdateFramework::apply_and_restart(const UpdateRelease&) {
  return std::unexpected("not installed through an update framework");
}

}  // namespace vesko::platform
