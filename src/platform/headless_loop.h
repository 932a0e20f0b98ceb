// The wait of a process that runs without windows, where the window shell's main loop
// would otherwise be.
#pragma once

namespace vesko::platform {

class HeadlessLoop {
 public:
  virtual ~HeadlessLoop() = default;
  // Runs on the calling thread what this system hands the process while it waits (on
  // Linux the single instance's later launches, on the GLib main context), until quit()
  // is called or the system asks the process to end: SIGINT or SIGTERM on Linux; Ctrl+C,
  // Ctrl+Break, the console closing, log-off or shut-down on Windows. From the loop's
  // creation on, such a request no longer ends the process by itself. Returns once.
  virtual void run() = 0;
  // From any thread, also before run(): run() returns (at once, when it has not started).
  virtual void quit() = 0;
};

}  // namespace vesko::platform
