// The desktop shell of the running OS: the windows of the window table with their pages,
// the checked page bridge, events, the tray, the pointer, the opener and the clipboard.
// Every window call runs on the main thread; other threads go through post_to_main.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/desktop.h"
#include "platform/dispatcher.h"
#include "platform/served_page.h"
#include "platform/window_config.h"
#include "platform/window_host.h"
#include "platform/window_icon.h"

namespace vesko::platform {

// Answers a request path of a scheme the shell serves: a page ("/dashboard/index.html")
// or an item image ("/item/<name>").
using PageHandler = std::function<ServedPage(const std::string& path)>;
using ImageHandler = PageHandler;

struct ShellOptions {
  std::vector<WindowConfig> windows;  // created in this order
  std::optional<WindowIcon> icon;     // of every window and the tray; none: the generic one
  PageHandler pages;                  // the app scheme; without one every page answers 404
  // Whether the page of the window `label` may start (listen) or end (not listen) a
  // subscription to events. Without one, no page may.
  std::function<bool(bool listen, std::string_view label)> may_subscribe;
  std::string bridge_key;  // this process's random bridge key; empty: a new one
  bool devtools = false;   // developer tools and the context menu
  // Windows that a close request from the window manager (Alt+F4 and the like) only
  // hides, so their page's state and timers survive and the tray can bring them back.
  std::vector<std::string> hide_on_close{"dashboard"};
};

// Tray menu entries (id, text) in order.
using TrayEntries = std::vector<std::pair<std::string, std::string>>;

class Shell : public WindowHost, public PointerSource, public Opener, public Clipboard {
 public:
  // The dispatcher the pages' calls go to; until one is set, calls are refused.
  virtual void set_dispatcher(Dispatcher* dispatcher) = 0;
  // Until one is set, every item-img request is answered 404.
  virtual void set_image_handler(ImageHandler handler) = 0;
  // Creates the windows of the table that are made at start, in order; only those marked
  // visible are shown. The others wait for WindowHost::create.
  virtual std::expected<void, std::string> create_windows() = 0;
  // Runs the main loop until quit; returns the exit code.
  virtual int run() = 0;
  virtual void quit(int code) = 0;
  // The tray icon with its menu; clicks on an entry reach `on_menu` on the main thread.
  virtual std::expected<void, std::string> create_tray(const TrayEntries& entries, std::string_view tooltip,
                                                       std::function<void(std::string_view id)> on_menu) = 0;
};

// Opens the display, initialises the toolkit and builds the shell of this OS (no window
// yet). Fails without a display. Defined where the OS has a window shell.
std::expected<std::unique_ptr<Shell>, std::string> make_shell(ShellOptions options);

}  // namespace vesko::platform
