// The trade engine commands: starting, stopping and toggling the overlay (run on a
// worker) and the engine command queue.
#include "trade/trade_commands.h"

#include "commands/command_families.h"
#include "trade/overlay_control.h"

namespace vesko::commands {
namespace {

std::string no_windows() { return "no window host"; }

}  // namespace

// The three overlay commands need a window host, as they pass it on by reference; backend_command
// needs only the application.
void register_trade_commands(CommandRegistry& registry) {
  registry.add("toggle_overlay", [](const CommandCall& call) -> CommandResult {
    if (!call.env->windows) return std::unexpected(no_windows());
    // `!running` tests for a failure and `*running` is the answer, so a value of false reaches the
    // page as JSON false, not as an error.
    auto running = toggle_overlay(*call.env->app, *call.env->windows);
    if (!running) return std::unexpected(running.error());
    return Json(*running);
  });
  registry.add("start_overlay", [](const CommandCall& call) -> CommandResult {
    if (!call.env->windows) return std::unexpected(no_windows());
    auto started = start_overlay(*call.env->app, *call.env->windows);
    if (!started) return std::unexpected(started.error());
    return Json(nullptr);
  });
  registry.add("stop_overlay", [](const CommandCall& call) -> CommandResult {
    if (!call.env->windows) return std::unexpected(no_windows());
    // Stopping yields no result to check, so with a window host present the answer is null.
    stop_overlay(*call.env->app, *call.env->windows);
    return Json(nullptr);
  });
  registry.add("backend_command", [](const CommandCall& call) -> CommandResult {
    // The command is handed on as raw JSON, and the engine's answer, error text included, goes
    // back unchanged.
    auto cmd = call.json("cmd");
    if (!cmd) return std::unexpected(cmd.error());
    return backend_command(*call.env->app, *cmd);
  });
}

}  // namespace vesko::commands
