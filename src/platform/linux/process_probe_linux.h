// Whether a named process runs, read from the /proc file system.
#pragma once

#include <filesystem>

#include "platform/process.h"

namespace vesko::platform {

class LinuxProcessProbe final : public ProcessProbe {
 public:
  // `proc_root` is the mount point of the process file system (tests pass a folder).
  explicit LinuxProcessProbe(std::filesystem::path proc_root = "/proc") : root_(std::move(proc_root)) {}

  // A process matches when its executable's file name, the file name of its first
  // command-line argument (after the last '/' or '\', since programs run through a
  // compatibility layer carry Windows paths) or its command name equals `image_name`
  // exactly. Processes that vanish or cannot be read while scanning are skipped.
  std::expected<bool, std::string> is_running(const std::string& image_name) override;

 private:
  std::filesystem::path root_;
};

}  // namespace vesko::platform
