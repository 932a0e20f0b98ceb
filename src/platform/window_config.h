// One window of the window table the shell creates, as plain data.
#pragma once

#include <optional>
#include <string>

namespace vesko {

// One window of the window table. Sizes and positions are logical pixels.
struct WindowConfig {
  std::string label;
  std::string url;  // page path relative to the page folder
  std::string title;
  double width = 0;
  double height = 0;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> x;
  std::optional<double> y;
  bool center = false;
  bool resizable = false;
  bool focus = false;
  bool visible = false;
  bool transparent = false;
  // The page's own background ("#rrggbb"): the webview shows it until the page paints,
  // so an opaque window never flashes white while it loads.
  std::string background;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool shadow = true;
  // Made at start; otherwise on first use (the shell's create).
  bool create = true;

  // Shared by every window of the table.
  bool decorations = false;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focusable = true;
  bool drag_drop_enabled = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool use_https_scheme = false;
  bool scripts_enabled = true;
};

}  // namespace vesko
