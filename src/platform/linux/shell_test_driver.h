// Drives the Linux shell's webviews from test and benchmark programs: runs scripts in a
// page, takes snapshots, loads a page past the navigation check. Linked only into test
// and benchmark programs, never into the application.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/shell_linux.h"

namespace vesko::platform::testing {

// The Linux shell behind the portable one the application builds (make_shell); ends the
// program when it is another.
LinuxShell& linux_shell(Shell& shell);

// Runs `body` as the body of an async function in the window's page (in the script world
// `world`, the page's own when empty); the value it returns is passed through
// JSON.stringify and handed to `done` (or the script's error text).
using ScriptDone = std::function<void(std::expected<std::string, std::string>)>;
void run_async_script(LinuxShell& shell, std::string_view label, const std::string& body, ScriptDone done,
                      std::string_view world = {});

// Writes the visible part of the window's page as a PNG file.
void snapshot_png(LinuxShell& shell, std::string_view label, const std::string& path,
                  std::function<void(bool ok)> done);

bool is_mapped(LinuxShell& shell, std::string_view label);
// Ends the web process of the window's page, as a crash would.
void terminate_web_process(LinuxShell& shell, std::string_view label);
bool is_loading(LinuxShell& shell, std::string_view label);
std::string current_uri(LinuxShell& shell, std::string_view label);
std::string window_title(LinuxShell& shell, std::string_view label);
bool is_decorated(LinuxShell& shell, std::string_view label);
bool keeps_above(LinuxShell& shell, std::string_view label);

// The number of rectangles of the window's X11 input shape (-1 when it cannot be read):
// 0 while the window lets every click through.
int input_shape_rectangles(LinuxShell& shell, std::string_view label);
// The text on the clipboard, waiting for it on the main loop.
std::string clipboard_text();
// Asks to close the window as the window manager's close button does (delete event).
bool request_close(LinuxShell& shell, std::string_view label);
// The webview's zoom factor.
double zoom_level(LinuxShell& shell, std::string_view label);

// Loads `html` as if it came from `base_uri`, with the shell's navigation check held off
// for this load (a stand-in for a page that ended up on a foreign origin).
void load_foreign_page(LinuxShell& shell, std::string_view label, const std::string& html, const std::string& base_uri);
void restore_navigation_check(LinuxShell& shell, std::string_view label);

// Activates the tray menu entry with this text, as a click on it would; false when the
// tray or the entry does not exist.
bool activate_tray_entry(LinuxShell& shell, const std::string& text);
// The texts of the tray menu's entries in order.
std::vector<std::string> tray_entry_texts(LinuxShell& shell);

// Runs the default main context until `done` returns true or `limit_ms` pass; returns
// the last value of `done`.
bool iterate_main_loop(unsigned limit_ms, const std::function<bool()>& done);

// Calls `fn` on the main loop after `ms` milliseconds.
void after_ms(unsigned ms, std::function<void()> fn);

// Starts a program with `argv` (environment inherited); `done` gets its exit code (or -1).
bool spawn(const std::vector<std::string>& argv, std::function<void(int exit_code)> done);

}  // namespace vesko::platform::testing
