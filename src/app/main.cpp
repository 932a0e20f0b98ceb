// The process entry: start-up hooks, the configuration on its own 8 MiB thread, the first
// half of set-up, then the shell (or, with VESKO_HEADLESS=1, a wait for SIGINT/SIGTERM).
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/setup.h"
#include "app/startup.h"
#include "context/context.h"
#include "platform/linux/paths_linux.h"
#include "platform/linux/secret_protector_linux.h"
#include "platform/linux/update_framework_linux.h"

namespace {

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// Without windows (VESKO_HEADLESS=1, used by the start-up tests): the process lives until
// SIGINT or SIGTERM and then exits with 0.
int run_headless() {
  vesko::wait_for_termination_signal();
  return 0;
}

// The step that runs the application until it ends: the desktop shell's window loop.
// Until the shell is part of the build it runs without windows.
int run_shell(vesko::AppHandle& /*handle*/, const vesko::Context& /*context*/) { return run_headless(); }

}  // namespace

int main(int argc, char** argv) {
  // Every thread started from here on inherits the blocked termination signals, so the
  // headless wait receives them.
  if (vesko::headless_requested()) vesko::block_termination_signals();

  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  // 1. Update framework hooks.
  vesko::platform::LinuxUpdateFramework updates;
  if (updates.run_startup_hooks(args, vesko::on_first_run) == vesko::platform::UpdateFramework::HookOutcome::Exit)
    return 0;

  // 3. The configuration, built on a thread of its own.
  std::optional<vesko::Context> context;
  vesko::run_on_thread_with_stack(vesko::kConfigThreadStack, [&] { context.emplace(vesko::generate_app_context()); });

  // Set-up, first half.
  vesko::platform::LinuxPaths paths;
  vesko::AppHandle handle;
  auto state = vesko::setup_app_state(handle, *context, paths, [](const std::filesystem::path& app_data_dir) {
    return std::make_shared<vesko::platform::LinuxSecretProtector>(app_data_dir);
  });
  if (!state) die(state.error());

  if (vesko::headless_requested()) return run_headless();
  return run_shell(handle, *context);
}
