// The update framework on Windows builds of this project: none is bundled.
#pragma once

#include <optional>
#include <string>

#include "platform/no_update_framework.h"

namespace vesko::platform {

inline constexpr const char* kNoUpdateFramework = "no self-update framework is bundled with this build";

class WindowsUpdateFramework final : public NoUpdateFramework {
 public:
  WindowsUpdateFramework() : NoUpdateFramework(kNoUpdateFramework) {}
  // Tests: make the next start-up hooks report a first run with this version.
  explicit WindowsUpdateFramework(std::optional<std::string> first_run_version)
      : NoUpdateFramework(kNoUpdateFramework, std::move(first_run_version)) {}
};

}  // namespace vesko::platform
