#include "platform/linux/installer_launcher_linux.h"

#include <cstdlib>

namespace vesko::platform {

std::expected<void, std::string> LinuxInstallerLauncher::launch_detached(const std::filesystem::path&,
                                                                         const std::vector<std::string>&) {
  return std::unexpected(kInstallerWindowsOnly);
}

// Never reached through the update path (nothing is launched here); kept for the contract.
void LinuxInstallerLauncher::exit_application() { std::exit(0); }

}  // namespace vesko::platform
