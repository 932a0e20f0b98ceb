// The pointer on Linux: read from the X server over a connection of its own, so a thread
// other than the main one can ask without touching the toolkit.
#pragma once

#include <mutex>
#include <optional>

#include "platform/desktop.h"

namespace vesko::platform {

class LinuxPointer final : public PointerSource {
 public:
  LinuxPointer() = default;
  ~LinuxPointer() override;
  LinuxPointer(const LinuxPointer&) = delete;
  LinuxPointer& operator=(const LinuxPointer&) = delete;

  // Any thread: the pointer in physical screen pixels; nullopt without a display.
  std::optional<PointerPosition> position() override;

 private:
  std::mutex mutex_;
  void* display_ = nullptr;  // Display*, opened on first use
};

}  // namespace vesko::platform
