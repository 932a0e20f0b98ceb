// The update framework on Linux: there is no self-update framework here.
#pragma once

#include <optional>
#include <string>

#include "platform/no_update_framework.h"

namespace vesko::platform {

inline constexpr const char* kNoSelfUpdateOnLinux = "self-update is not available on Linux";

class LinuxUpdateFramework final : public NoUpdateFramework {
 public:
  LinuxUpdateFramework() : NoUpdateFramework(kNoSelfUpdateOnLinux) {}
  // Tests: make the next start-up hooks report a first run with this version.
  explicit LinuxUpdateFramework(std::optional<std::string> first_run_version)
      : NoUpdateFramework(kNoSelfUpdateOnLinux, std::move(first_run_version)) {}
};

}  // namespace vesko::platform
