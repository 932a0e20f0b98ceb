// The installer launcher on Linux: the Windows installer cannot run here, so starting it
// always fails with a plain text, and nothing is ever started.
#pragma once

#include "platform/installer_launcher.h"

namespace vesko::platform {

inline constexpr const char* kInstallerWindowsOnly = "installer updates run on Windows only";

class LinuxInstallerLauncher : public InstallerLauncher {
 public:
  std::expected<void, std::string> launch_detached(const std::filesystem::path& installer,
                                                   const std::vector<std::string>& args) override;
  void exit_application() override;
};

}  // namespace vesko::platform
