// The installer launch on Windows: the downloaded installer runs on its own (no console
// window, not waited for, no handle of this process), then this process ends.
#pragma once

#include <functional>

#include "platform/installer_launcher.h"

namespace vesko::platform {

class WindowsInstallerLauncher final : public InstallerLauncher {
 public:
  // `request_exit` asks the application to end with code 0 (the shell's quit); without it,
  // or when it returns false, the process ends at once.
  explicit WindowsInstallerLauncher(std::function<bool()> request_exit = {}) : request_exit_(std::move(request_exit)) {}
  std::expected<void, std::string> launch_detached(const std::filesystem::path& installer,
                                                   const std::vector<std::string>& args) override;
  void exit_application() override;

 private:
  std::function<bool()> request_exit_;
};

}  // namespace vesko::platform
