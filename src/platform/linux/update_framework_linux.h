// The update framework on Linux: there is no self-update framework here, so the start-up
// hooks never end the process and never report a first run (unless a test asks for one),
// and no update manager can be created.
#pragma once

#include <optional>
#include <string>

#include "platform/update_framework.h"

namespace vesko::platform {

inline constexpr const char* kNoSelfUpdateOnLinux = "self-update is not available on Linux";

class LinuxUpdateFramework : public UpdateFramework {
 public:
  LinuxUpdateFramework() = default;
  // Tests: make the next start-up hooks report a first run with this version.
  explicit LinuxUpdateFramework(std::optional<std::string> first_run_version)
      : first_run_version_(std::move(first_run_version)) {}

  HookOutcome run_startup_hooks(const std::vector<std::string>& args,
                                const std::function<void(const std::string&)>& on_first_run) override;
  bool is_installed() const override { return false; }
  std::expected<std::unique_ptr<UpdateManager>, std::string> create_manager(const std::string& feed_url) override;

 private:
  std::optional<std::string> first_run_version_;
  bool first_run_reported_ = false;
};

}  // namespace vesko::platform
