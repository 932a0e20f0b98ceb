// Restarting the application on Linux. The new process is started in a session of its own
// with the marker VESKO_RESTART_AFTER=<pid of the old process>; before it reaches for the
// single-instance socket it waits until the old process has released the socket (or has
// ended), so it never hands its arguments to the instance that is going away.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/restarter.h"

namespace vesko::platform {

inline constexpr const char* kRestartAfterEnv = "VESKO_RESTART_AFTER";

class LinuxRestarter final : public Restarter {
 public:
  // `args`: the command line, the program path first (replaced by `executable`).
  // `quit` ends the main loop; it runs once the new process has been started.
  LinuxRestarter(std::filesystem::path executable, std::vector<std::string> args, std::function<void()> quit);

  std::expected<void, std::string> restart() override;

 private:
  std::filesystem::path executable_;
  std::vector<std::string> args_;
  std::function<void()> quit_;
};

// In a process started by restart(): removes the marker from the environment and waits
// until `socket_path` is gone or the old process has ended, at most `limit`. Answers true
// when it waited for a previous instance (false without the marker). Without a marker, or
// with one that names no process id, it returns at once.
bool wait_for_previous_instance(const std::filesystem::path& socket_path,
                                std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace vesko::platform
