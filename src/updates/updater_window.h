// The updater window follows the update phases: it appears with the first "downloading"
// of an update (either path) and goes away once "up-to-date" or "error" has been on screen
// for a moment, so the user can read it. A new download in the meantime keeps it open.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "common/json.h"
#include "platform/window_host.h"

namespace vesko::updates {

inline constexpr std::string_view kUpdaterWindow = "updater";
inline constexpr std::chrono::milliseconds kUpdaterHideDelay{3000};

class UpdaterWindow {
 public:
  // Runs `fn` once `delay` has passed (on any thread).
  using Scheduler = std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)>;

  UpdaterWindow(platform::WindowHost& windows, Scheduler after);

  // Given every "updater-status" payload, from any thread.
  void on_status(const Json& payload);

 private:
  platform::WindowHost& windows_;
  Scheduler after_;
  std::mutex mu_;
  bool shown_ = false;
  std::uint64_t generation_ = 0;
};

}  // namespace vesko::updates
