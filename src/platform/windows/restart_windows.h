// Restarting the application on Windows (the "Wipe" restart). The new process is started
// with the marker VESKO_RESTART_AFTER=<id of the old process>; before it reaches for the
// one-instance lock it waits until the old process has ended, so it never hands its
// arguments to the instance that is going away.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/restarter.h"

namespace vesko::platform {

inline constexpr const char* kRestartAfterEnv = "VESKO_RESTART_AFTER";

class WindowsRestarter final : public Restarter {
 public:
  // `args`: the command line, the program path first (replaced by `executable`).
  // `quit` ends the main loop; it runs once the new process has been started.
  WindowsRestarter(std::filesystem::path executable, std::vector<std::string> args, std::function<void()> quit);

  std::expected<void, std::string> restart() override;

 private:
  std::filesystem::path executable_;
  std::vector<std::string> args_;
  std::function<void()> quit_;
};

// In a process started by restart(): removes the marker from the environment and waits
// until the old process has ended, at most `limit`. True when it waited for one (false
// without the marker, or with one that names no other running process).
bool wait_for_previous_instance(std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace vesko::platform
