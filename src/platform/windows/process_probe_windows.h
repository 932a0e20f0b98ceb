// Whether a named process runs, from a Toolhelp snapshot of the processes.
#pragma once

#include <string>

#include "platform/process.h"

namespace vesko::platform {

class WindowsProcessProbe final : public ProcessProbe {
 public:
  // A process matches when its image file name equals `image_name` without regard to case.
  std::expected<bool, std::string> is_running(const std::string& image_name) override;
};

// The comparison the probe uses: ordinal, case-insensitive, as Windows compares file names.
bool same_image_name(const std::wstring& a, const std::wstring& b);

}  // namespace vesko::platform
