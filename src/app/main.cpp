// The process entry: the update framework's start-up hooks, the configuration on its own
// 8 MiB thread, then the application, with windows or (VESKO_HEADLESS=1) without.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "app/app_main.h"
#include "app/startup.h"
#include "context/context.h"
#include "platform/platform_factory.h"

int main(int argc, char** argv) {
  const std::vector<std::string> command_line = vesko::platform::process_arguments(argc, argv);
  const std::vector<std::string> args(command_line.begin() + (command_line.empty() ? 0 : 1), command_line.end());

  // The version this program is, for whoever installs it (the update framework checks an
  // unpacked release with it before it becomes current).
  if (args.size() == 1 && args[0] == vesko::kVersionFlag) {
    std::printf("%s\n", vesko::configured_version());
    return 0;
  }

  // The update framework's hooks may end the process before anything else runs.
  const auto updates = vesko::platform::make_update_framework(vesko::update_framework_setup());
  if (updates->run_startup_hooks(args, vesko::on_first_run) == vesko::platform::UpdateFramework::HookOutcome::Exit)
    return 0;

  // The configuration, built on a thread of its own.
  std::optional<vesko::Context> context;
  vesko::run_on_thread_with_stack(vesko::kConfigThreadStack, [&] { context.emplace(vesko::generate_app_context()); });

  // The application, until "Quit" or (without windows) a request to end.
  return vesko::run_application(*context, command_line);
}
