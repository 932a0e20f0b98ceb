// The last step of an installer update: start the downloaded installer on its own, then
// end this process so the installer can replace it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace vesko::platform {

class InstallerLauncher {
 public:
  virtual ~InstallerLauncher() = default;
  // Starts `installer` with `args`, detached (no console window, not waited for, its
  // handles released). The error is the system's text.
  virtual std::expected<void, std::string> launch_detached(const std::filesystem::path& installer,
                                                           const std::vector<std::string>& args) = 0;
  // Asks the application to exit with code 0; ends the process at once when the request
  // cannot be delivered. Returns only in tests.
  virtual void exit_application() = 0;
};

}  // namespace vesko::platform
