// The update framework on Windows builds of this project: none is bundled, so the start-up
// hooks never end the process and no update manager can be created.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/update_framework.h"

namespace vesko::platform {

inline constexpr const char* kNoUpdateFramework = "no self-update framework is bundled with this build";

class WindowsUpdateFramework final : public UpdateFramework {
 public:
  WindowsUpdateFramework() = default;
  // Tests: make the next start-up hooks report a first run with this version.
  explicit WindowsUpdateFramework(std::optional<std::string> first_run_version)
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
