// The wait of the process without windows on Windows: ended by a console control event
// (Ctrl+C, Ctrl+Break, the console closing, log-off, shut-down) or quit(). Later launches
// reach the single instance on its own thread, so nothing runs on this one.
#pragma once

#include <condition_variable>
#include <mutex>

#include "platform/headless_loop.h"

namespace vesko::platform {

class WindowsHeadlessLoop final : public HeadlessLoop {
 public:
  WindowsHeadlessLoop();

  void run() override;
  void quit() override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool quit_ = false;
};

}  // namespace vesko::platform
