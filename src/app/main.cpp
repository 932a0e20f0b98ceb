// The process entry: the update framework's start-up hooks, the configuration on its own
// 8 MiB thread, then the application (or, with VESKO_HEADLESS=1, the core without windows).
#include <optional>
#include <string>
#include <vector>

#include "app/app_main.h"
#include "app/startup.h"
#include "context/context.h"
#include "platform/platform_factory.h"

int main(int argc, char** argv) {
  // Every thread started from here on inherits the blocked termination signals, so the
  // headless wait receives them.
  if (vesko::headless_requested()) vesko::block_termination_signals();

  const std::vector<std::string> command_line(argv, argv + argc);
  const std::vector<std::string> args(command_line.begin() + (argc > 0 ? 1 : 0), command_line.end());

  // 1. Update framework hooks.
  const auto updates = vesko::platform::make_update_framework();
  if (updates->run_startup_hooks(args, vesko::on_first_run) == vesko::platform::UpdateFramework::HookOutcome::Exit)
    return 0;

  // 2. The configuration, built on a thread of its own.
  std::optional<vesko::Context> context;
  vesko::run_on_thread_with_stack(vesko::kConfigThreadStack, [&] { context.emplace(vesko::generate_app_context()); });

  // 3. The shell with its set-up step, until "Quit".
  if (vesko::headless_requested()) return vesko::run_headless(*context, command_line);
  return vesko::run_application(*context, command_line);
}
