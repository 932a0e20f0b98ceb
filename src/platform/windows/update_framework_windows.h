// The update framework on Windows builds of this project: none is bundled, so start-up
// hooks do nothing and every update step reports that it is not available.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/update_framework.h"

namespace vesko::platform {

class WindowsUpdateFramework final : public UpdateFramework {
 public:
  explicit WindowsUpdateFramework(std::optional<std::string> first_run_version = std::nullopt)
      : first_run_version_(std::move(first_run_version)) {}
  HookOutcome run_startup_hooks(const std::vector<std::string>& args,
                                const std::function<void(const std::string&)>& on_first_run) override;
  bool is_installed() const override { return false; }
  std::expected<std::optional<UpdateRelease>, std::string> check(const std::string& feed_url) override;
  std::expected<void, std::string> download(const UpdateRelease& release,
                                            const std::function<void(int)>& progress) override;
  std::expected<void, std::string> apply_and_restart(const UpdateRelease& release) override;

 private:
  std::optional<std::string> first_run_version_;
  bool first_run_reported_ = false;
};

// The update manager for the running installation: always the text below here, since no
// update framework ships with this build.
inline constexpr const char* kNoUpdateFramework = "not installed through an update framework";
std::expected<std::unique_ptr<UpdateFramework>, std::string> create_update_manager();

}  // namespace vesko::platform
