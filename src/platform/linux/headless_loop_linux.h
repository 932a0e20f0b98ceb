// The wait of the process without windows on Linux: the GLib main loop of the default
// context, which the single instance's later launches are handed to, ended by SIGINT,
// SIGTERM or quit().
#pragma once

#include "platform/headless_loop.h"

// GLib's loop type, named here so that users of this header need no GLib headers.
struct _GMainLoop;

namespace vesko::platform {

class LinuxHeadlessLoop final : public HeadlessLoop {
 public:
  LinuxHeadlessLoop();
  ~LinuxHeadlessLoop() override;
  LinuxHeadlessLoop(const LinuxHeadlessLoop&) = delete;
  LinuxHeadlessLoop& operator=(const LinuxHeadlessLoop&) = delete;

  void run() override;
  void quit() override;

 private:
  _GMainLoop* loop_;
  unsigned int sigint_ = 0;
  unsigned int sigterm_ = 0;
};

}  // namespace vesko::platform
