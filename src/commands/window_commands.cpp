// The calling window's title-bar operations, the dashboard zoom and the overlay's
// placement and click-through.
#include <string>

#include "app/overlay_placement.h"
#include "commands/command_families.h"

namespace vesko::commands {
namespace {

constexpr std::string_view kDashboard = "dashboard";

// Shared by the title-bar commands: true becomes null, false a text with label and operation, such
// as: window "overlay": close failed.
CommandResult window_op(bool ok, const std::string& label, std::string_view what) {
  if (!ok) return std::unexpected("window \"" + label + "\": " + std::string(what) + " failed");
  return Json(nullptr);
}

}  // namespace

void register_window_commands(CommandRegistry& registry) {
  registry.add("win_minimize", [](const CommandCall& call) -> CommandResult {
    // The host is dereferenced below without a check of its own, so the body relies on
    // calling_window() having failed when no window can be served.
    auto label = call.calling_window();
    if (!label) return std::unexpected(label.error());
    return window_op(call.env->windows->minimize(*label), *label, "minimize");
  });

  registry.add("win_maximize", [](const CommandCall& call) -> CommandResult {
    auto label = call.calling_window();
    if (!label) return std::unexpected(label.error());
    // This toggles, so a second call restores the window.
    return window_op(call.env->windows->toggle_maximize(*label), *label, "maximize");
  });

  // The dashboard is only hidden, so its state and timers survive and the tray's
  // "Open VESKO" can bring it back; every other window closes.
  registry.add("win_close", [](const CommandCall& call) -> CommandResult {
    auto label = call.calling_window();
    if (!label) return std::unexpected(label.error());
    if (*label == kDashboard) return window_op(call.env->windows->hide(*label), *label, "hide");
    return window_op(call.env->windows->close(*label), *label, "close");
  });

  registry.add("zoom_dashboard", [](const CommandCall& call) -> CommandResult {
    auto level = call.number("level");
    if (!level) return std::unexpected(level.error());
    auto* windows = call.env->windows;
    // Percent to factor: 80 becomes 0.8, with no limits applied here. A missing host, a missing
    // dashboard or a refused zoom all still answer null.
    if (windows && windows->exists(kDashboard)) (void)windows->set_zoom(kDashboard, *level / 100.0);
    return Json(nullptr);
  });

  registry.add("set_click_through", [](const CommandCall& call) -> CommandResult {
    auto label = call.calling_window();
    if (!label) return std::unexpected(label.error());
    // Label and flag are both read before the window is touched, so a bad flag leaves
    // click-through as it was.
    auto enabled = call.boolean("enabled");
    if (!enabled) return std::unexpected(enabled.error());
    // This calls the placement function, not the command of the same name. It acts on the window
    // that made the call, and its error text goes to the page.
    auto done = set_click_through(*call.env->windows, *label, *enabled);
    if (!done) return std::unexpected(done.error());
    return Json(nullptr);
  });

  registry.add("update_roblox_rect", [](const CommandCall& call) -> CommandResult {
    // The rectangle is parsed completely first, so a malformed one moves nothing.
    auto rect = call.roblox_rect("rect");
    if (!rect) return std::unexpected(rect.error());
    // Without a window host there is nothing to place, and the page still gets null. place_overlay
    // reports nothing back here.
    if (call.env->windows) place_overlay(*call.env->windows, *rect);
    return Json(nullptr);
  });
}

}  // namespace vesko::commands
