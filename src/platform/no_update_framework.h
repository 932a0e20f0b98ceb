// The update framework of a build that bundles none: the start-up hooks never end the
// process and never report a first run (unless a test asks for one), and no update manager
// can be created, for the reason the build gives.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/update_framework.h"

namespace vesko::platform {

class NoUpdateFramework : public UpdateFramework {
 public:
  // `unavailable` is the text create_manager fails with; `first_run_version`, for tests,
  // makes the next start-up hooks report a first run with that version.
  explicit NoUpdateFramework(std::string unavailable, std::optional<std::string> first_run_version = std::nullopt)
      : unavailable_(std::move(unavailable)), first_run_version_(std::move(first_run_version)) {}

  HookOutcome run_startup_hooks(const std::vector<std::string>& /*args*/,
                                const std::function<void(const std::string&)>& on_first_run) override {
    // At most once per process.
    if (first_run_version_ && !first_run_reported_ && on_first_run) {
      first_run_reported_ = true;
      on_first_run(*first_run_version_);
    }
    return HookOutcome::Continue;
  }
  bool is_installed() const override { return false; }
  std::expected<std::unique_ptr<UpdateManager>, std::string> create_manager(const std::string& /*feed_url*/) override {
    return std::unexpected(unavailable_);
  }

 private:
  std::string unavailable_;
  std::optional<std::string> first_run_version_;
  bool first_run_reported_ = false;
};

}  // namespace vesko::platform
