#include "platform/linux/headless_loop_linux.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

namespace vesko::platform {
namespace {

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace

// The signal sources replace the signals' default action (ending the process) at once,
// so a request that comes while the modules are still being built waits for the loop.
LinuxHeadlessLoop::LinuxHeadlessLoop()
    : loop_(g_main_loop_new(nullptr, FALSE)),
      sigint_(g_unix_signal_add(SIGINT, &quit_loop, loop_)),
      sigterm_(g_unix_signal_add(SIGTERM, &quit_loop, loop_)) {}

LinuxHeadlessLoop::~LinuxHeadlessLoop() {
  if (sigint_) g_source_remove(sigint_);
  if (sigterm_) g_source_remove(sigterm_);
  g_main_loop_unref(loop_);
}

void LinuxHeadlessLoop::run() { g_main_loop_run(loop_); }

// An idle source on the loop's context rather than g_main_loop_quit: a quit that comes
// before run() would otherwise be lost when run() starts.
void LinuxHeadlessLoop::quit() { g_idle_add(&quit_loop, loop_); }

}  // namespace vesko::platform
