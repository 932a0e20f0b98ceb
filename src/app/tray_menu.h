// The tray icon's menu and what its entries do, free of any toolkit: the shell builds
// its icon and menu from this model and forwards the clicks here (on the main thread).
//
// On Linux the indicator reports no clicks on the icon itself, only menu activations;
// the left-click action (bring the dashboard forward) is therefore reached through the
// "Open VESKO" entry there.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "platform/window_host.h"

namespace vesko {

inline constexpr std::string_view kTrayId = "vesko-tray";
inline constexpr std::string_view kTrayTooltip = "VESKO";
inline constexpr std::string_view kTrayShowDashboard = "show-dashboard";
inline constexpr std::string_view kTrayToggleOverlay = "toggle-overlay";
inline constexpr std::string_view kTrayQuit = "quit";

struct TrayMenuEntry {
  std::string_view id;
  std::string_view text;
  bool enabled = true;
};

// The entries in menu order: "Open VESKO", "Toggle Overlay", "Quit".
std::span<const TrayMenuEntry> tray_menu_entries();

enum class TrayButton { Left, Right, Middle };
enum class TrayButtonState { Down, Up };
enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
  TrayEventKind kind = TrayEventKind::Click;
  TrayButton button = TrayButton::Left;
  TrayButtonState state = TrayButtonState::Up;
};

class TrayController {
 public:
  // `exit` ends the application with the code through the shell; `toggle_overlay`
  // starts or stops the trade engine (supplied by the trade link; empty = does nothing).
  TrayController(platform::WindowHost& windows, std::function<void(int)> exit,
                 std::function<void()> toggle_overlay = {});

  void set_toggle_overlay(std::function<void()> toggle) { toggle_overlay_ = std::move(toggle); }

  // By entry id, compared exactly; an unknown id does nothing.
  void on_menu_event(std::string_view id);
  // Only the release of a left click brings the dashboard forward.
  void on_icon_event(const TrayIconEvent& event);
  // Shows, un-minimizes and focuses the dashboard; each failure is ignored.
  void bring_dashboard_forward();

 private:
  platform::WindowHost& windows_;
  std::function<void(int)> exit_;
  std::function<void()> toggle_overlay_;
};

}  // namespace vesko
