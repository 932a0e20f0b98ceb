// Runs the desktop shell: assembles it in its fixed order (single instance, shell open,
// the item-img scheme, the set-up step with the dispatcher), creates the windows
// of the configuration (only the splash visible), runs the set-up step, then the main
// loop until "Quit" or the last window closes.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "context/pages.h"
#include "platform/desktop.h"
#include "platform/dispatcher.h"
#include "platform/shell.h"
#include "platform/window_host.h"

namespace vesko {

// What the shell offers the set-up step and the dispatcher. Lives until the process ends.
struct ShellServices {
  platform::WindowHost& windows;  // also the EventSink
  platform::PointerSource& pointer;
  platform::Opener& opener;
  platform::Clipboard& clipboard;
  platform::Shell& shell;  // all of the above, and the window table, loop and tray
  // Builds the tray icon with the entries "Open VESKO", "Toggle Overlay", "Quit"; the
  // chosen entry's id reaches `on_menu` on the main thread.
  std::function<std::expected<void, std::string>(std::function<void(std::string_view id)> on_menu)> build_tray;
  // Ends the main loop; run_shell then returns `code`.
  std::function<void(int code)> exit;
  // Answers item-img requests from now on (until then: 404).
  std::function<void(std::function<ServedPage(const std::string& path)>)> set_image_handler;
};

struct ShellParts {
  // The command line, the program path first.
  std::vector<std::string> args;
  // Called on the main thread with each later launch's command line (the sign-in URLs
  // among its arguments are the caller's to hand on).
  std::function<void(std::vector<std::string>)> on_second_launch;
  // The set-up step, run once the windows exist and before any page call is handled. It
  // answers the dispatcher the pages' calls go to (owned by the caller, must outlive the
  // loop); an error ends the process with the shell's set-up failure message.
  std::function<std::expected<Dispatcher*, std::string>(ShellServices&)> setup;
  // The page table to serve; null takes the Context's (or the built-in one).
  const EmbeddedPages* pages = nullptr;
  // When the loop ends ("Quit"), end the process at once with the exit code instead of
  // returning: nothing is torn down while background threads may still use the windows.
  bool end_process_after_loop = false;
};

// Returns the exit code: 0 for a second launch that handed its arguments over and for
// "Quit"; 1 (after a message on stderr) when the display cannot be opened, a window cannot
// be created or the set-up step fails.
int run_shell(Context& context, ShellParts parts);

}  // namespace vesko
