/*
 * Blocks the calling thread on a condition variable until quit() sets a flag, which a console
 * control event also does from its own thread.
 */
#include "platform/windows/headless_loop_windows.h"

#include "platform/windows/console_windows.h"

namespace vesko::platform {

WindowsHeadlessLoop::WindowsHeadlessLoop() {
  (void)on_console_control([this] { quit(); });
}

void WindowsHeadlessLoop::run() {
  std::unique_lock lk(mu_);
  // The predicate makes a quit() that came before run() count.
  cv_.wait(lk, [this] { return quit_; });
}

void WindowsHeadlessLoop::quit() {
  {
    std::lock_guard lk(mu_);
    quit_ = true;
  }
  cv_.notify_all();
}

}  // namespace vesko::platform
