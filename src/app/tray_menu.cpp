/*
 * Turns tray activity into calls on the window host and on two callbacks. Menu ids and icon events
 * arrive in TrayController, which brings the dashboard forward, exits with code 0 or runs the
 * overlay toggle; an event that matches none of these is ignored.
 */
#include "app/tray_menu.h"

#include <array>

namespace vesko {
namespace {

constexpr std::array<TrayMenuEntry, 3> kEntries{{
    {kTrayShowDashboard, "Open VESKO", true},
    {kTrayToggleOverlay, "Toggle Overlay", true},
    {kTrayQuit, "Quit", true},
}};

constexpr std::string_view kDashboard = "dashboard";

}  // namespace

std::span<const TrayMenuEntry> tray_menu_entries() { return kEntries; }

TrayController::TrayController(platform::WindowHost& windows, std::function<void(int)> exit,
                               std::function<void()> toggle_overlay)
    : windows_(windows), exit_(std::move(exit)), toggle_overlay_(std::move(toggle_overlay)) {}

void TrayController::bring_dashboard_forward() {
  // Without a dashboard window the call ends here; the tray does not create one.
  if (!windows_.exists(kDashboard)) return;
  (void)windows_.show(kDashboard);
  (void)windows_.unminimize(kDashboard);
  (void)windows_.focus(kDashboard);
}

void TrayController::on_menu_event(std::string_view id) {
  if (id == kTrayQuit) {
    if (exit_) exit_(0);
  } else if (id == kTrayShowDashboard) {
    bring_dashboard_forward();
  } else if (id == kTrayToggleOverlay) {
    if (toggle_overlay_) toggle_overlay_();
  }
}

void TrayController::on_icon_event(const TrayIconEvent& event) {
  // The press of the same click arrives with state Down and is ignored, so one click acts once.
  if (event.kind == TrayEventKind::Click && event.button == TrayButton::Left && event.state == TrayButtonState::Up) {
    bring_dashboard_forward();
  }
}

}  // namespace vesko
